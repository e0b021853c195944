# Per-sample cost of the Warp granular unit for a few grain sizes, live and frozen.
add_executable(qv_bench_warp ${CMAKE_CURRENT_LIST_DIR}/bench_warp.cpp)
target_link_libraries(qv_bench_warp PRIVATE qv_engine qv_warnings benchmark::benchmark)
if(QV_BUILD_TESTS)
    add_test(NAME bench_warp_smoke
             COMMAND qv_bench_warp --benchmark_min_time=0.01
                     --benchmark_filter=warpProcess/grainMs:60/freeze:0)
    set_tests_properties(bench_warp_smoke PROPERTIES LABELS bench)
endif()
