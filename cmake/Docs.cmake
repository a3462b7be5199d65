# Tests of the language guide and the example projects: filled in by their own change.
