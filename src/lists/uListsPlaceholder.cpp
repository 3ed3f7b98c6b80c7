// Replaced by the list loaders.
