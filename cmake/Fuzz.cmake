# Coverage-guided fuzz targets (libFuzzer): filled in by their own change.
