# The ctest labels of the GoogleTest cases. gtest_discover_tests lists the
# cases only when ctest reads the tests, so this file is included then, after
# the lists of discovered cases (mendTests_TESTS, mendDataTests_TESTS).
#
#   data  reads the hippocampus data (MEND_DATA_DIR): every case of
#         mendDataTests, and every case whose name holds "Hippocampus" (name a
#         new case that reads the data so)
#   slow  takes more than 3 s: the cases listed below
#
# A listed case that no longer exists is named in a warning, so a rename does
# not silently drop its label.
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW) # if(... IN_LIST ...)

# (the median of three runs of the whole suite with ctest -j 6)
set(mendSlowTests
    HippocampusRoundTrip.CorrectionImprovesHeldOutSubjectsOnBothLabels
    EvalMendTool.HippocampusHostFiguresAgreeWithTheDataSet
    WholeBrainPhantoms.FullGridAndTheFilesMakePhantomsWrites
    LabelMatrix.EqualsThePlainRuleForEveryThreadCountAndBound
    CorrectionManyLabels.RunEqualsPlainRuleWithFullMaps
    CorrectionManyLabels.WideLabelValuesEqualPlainRule
    MemoryCheck.ForecastIsWithinFifteenPercentAboveThePeak
    TrainProgressRun.TerminalShowsOneLineRewrittenInPlacePerLabel
    TrainProgressRun.LogHoldsWhatVerbosePrintsAndPlainOutputHoldsProgressLines
    CheckedWrites.TwoRunsWritingOnePairLeaveOneRunsPair)

foreach(mendTest IN LISTS mendTests_TESTS mendDataTests_TESTS)
  set(mendLabels "")
  if(mendTest IN_LIST mendDataTests_TESTS OR mendTest MATCHES "Hippocampus")
    list(APPEND mendLabels data)
  endif()
  if(mendTest IN_LIST mendSlowTests)
    list(APPEND mendLabels slow)
  endif()
  if(mendLabels)
    set_tests_properties("${mendTest}" PROPERTIES LABELS "${mendLabels}")
  endif()
endforeach()

# Only when both programs are built (otherwise ctest names the missing one).
if(DEFINED mendTests_TESTS AND DEFINED mendDataTests_TESTS)
  foreach(mendTest IN LISTS mendSlowTests)
    if(NOT mendTest IN_LIST mendTests_TESTS AND NOT mendTest IN_LIST mendDataTests_TESTS)
      message(WARNING "tests/testLabels.cmake: no test '${mendTest}' to label slow")
    endif()
  endforeach()
endif()

cmake_policy(POP)
