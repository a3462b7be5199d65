# The developer CLI `quelt`: filled in by its own change.
