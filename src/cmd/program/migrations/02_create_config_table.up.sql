CREATE TABLE config (
    id INTEGER PRIMARY KEY,
    mac TEXT,
    is_authenticated BOOLEAN,
    is_tour_viewed BOOLEAN DEFAULT FALSE,
    indexing TEXT,
    upload TEXT,
    health_check TEXT,
    statistics_check TEXT,
    authentication TEXT,
    logging TEXT,
    report TEXT,
    config_check TEXT,
    detail_link TEXT,
    user_email TEXT,
    CONSTRAINT auth_unique_index UNIQUE (mac)
);
