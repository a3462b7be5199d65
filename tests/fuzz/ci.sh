#!/usr/bin/env bash
# Brief coverage-guided fuzzing run for the test command (filled in by its own change).
exit 0
