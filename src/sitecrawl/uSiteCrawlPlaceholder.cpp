// Replaced by the site crawl units.
