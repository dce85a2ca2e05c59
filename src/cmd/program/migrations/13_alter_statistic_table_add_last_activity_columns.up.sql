ALTER TABLE statistic ADD COLUMN last_sent_at TIMESTAMP;
ALTER TABLE statistic ADD COLUMN last_downloaded_at TIMESTAMP;
