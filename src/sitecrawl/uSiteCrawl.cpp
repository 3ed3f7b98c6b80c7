// Site crawl units.
