// Helpers shared by the GUI suites.
