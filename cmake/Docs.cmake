# Tests of the language guide and the example projects.
if(QUELT_TESTS)
  # The guide runner must notice every kind of wrong example (checked against
  # a stand-in for `quelt` and a guide written to be wrong).
  add_test(NAME docs/guide-runner
    COMMAND bash tests/docs/run-guide.sh tests/docs/fixtures/fake-quelt.sh tests/docs/fixtures/guide-faults.md
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
  set_tests_properties(docs/guide-runner PROPERTIES LABELS "docs"
    PASS_REGULAR_EXPRESSION "guide-faults.md:[0-9]+: the example before this block has no expected result.*guide-faults.md:17: output differs.*guide-faults.md:27: ran without error, expected TYPE_MISMATCH.*guide-faults.md:37: did not fail with DUPLICATE.*guide-faults.md:[0-9]+: console output differs.*6 examples, 5 failed")

  # Every example project is complete: program, plain inputs, expected output
  # line and a README.
  add_test(NAME docs/examples-complete
    COMMAND bash tests/docs/check-examples.sh examples
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
  set_tests_properties(docs/examples-complete PROPERTIES LABELS "docs")

  # Every program in the guide runs with `quelt` and gives what the guide says.
  if(TARGET quelt)
    add_test(NAME docs/guide
      COMMAND bash tests/docs/run-guide.sh "$<TARGET_FILE:quelt>" docs/language.md "$<TARGET_FILE:quelt-native>"
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
    set_tests_properties(docs/guide PROPERTIES LABELS "docs" TIMEOUT 300)
    # The same programs through the embedding executable must give the same.
    add_test(NAME docs/guide-native
      COMMAND bash tests/docs/run-guide.sh --through-native "$<TARGET_FILE:quelt>" docs/language.md "$<TARGET_FILE:quelt-native>"
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
    set_tests_properties(docs/guide-native PROPERTIES LABELS "docs" TIMEOUT 300)
  endif()
endif()
