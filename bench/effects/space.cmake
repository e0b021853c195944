# The Space unit's engine stage per stereo sample, one benchmark per type.
add_executable(qv_bench_space ${CMAKE_CURRENT_LIST_DIR}/bench_space.cpp)
target_link_libraries(qv_bench_space PRIVATE qv_engine qv_warnings benchmark::benchmark)
if(QV_BUILD_TESTS)
    add_test(NAME bench_space_smoke COMMAND qv_bench_space --benchmark_min_time=0.01)
    set_tests_properties(bench_space_smoke PROPERTIES LABELS bench)
endif()
