# The validator's sources, shared by the build here and the RealtimeSanitizer build in
# rtsan/, so that a group added to one is in both.
set(QV_VALIDATOR_SOURCES
    validator.cpp
    validator_support.cpp
    plugin_under_test.cpp
    groups_preparers.cpp
    groups_fault_trap.cpp
)
list(TRANSFORM QV_VALIDATOR_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
