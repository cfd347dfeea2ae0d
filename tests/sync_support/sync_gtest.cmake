# lingkabu_sync_gtest(NAME SOURCE...): a GoogleTest suite of the sync layer against the test
# servers, with a main that makes the QCoreApplication. Included by each suite that uses it, as
# the suites' folders are added in any order.
include_guard(GLOBAL)
# The folder of the shared main, for suites that make their executables themselves.
set(LINGKABU_SYNC_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")

function(lingkabu_sync_gtest name)
    add_executable(${name} ${ARGN} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/sync_gtest_main.cpp)
    target_link_libraries(${name} PRIVATE lingkabu_sync_test_support GTest::gtest GTest::gmock
        lingkabu_warnings)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "sync" TIMEOUT 600
        ENVIRONMENT "LC_ALL=C.UTF-8")
endfunction()
