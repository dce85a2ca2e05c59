ALTER TABLE config ADD COLUMN is_new_plans_packaging BOOLEAN DEFAULT FALSE;
