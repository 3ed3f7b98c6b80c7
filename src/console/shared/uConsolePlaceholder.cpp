// Replaced by the console units.
