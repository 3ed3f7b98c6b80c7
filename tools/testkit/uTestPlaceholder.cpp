// Replaced by the test-server harness.
