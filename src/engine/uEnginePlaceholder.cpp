// Replaced by the engine units.
