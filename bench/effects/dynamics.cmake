# Auto-level, de-esser, compressor and the three-band unit, per stereo sample
# (stage 0 auto-level, 1 de-esser, 2 compressor, 3 all three in the engine's order).
add_executable(qv_bench_dynamics ${CMAKE_CURRENT_LIST_DIR}/bench_dynamics.cpp)
target_link_libraries(qv_bench_dynamics PRIVATE qv_engine qv_warnings benchmark::benchmark)
if(QV_BUILD_TESTS)
    add_test(NAME bench_dynamics_smoke COMMAND qv_bench_dynamics --benchmark_min_time=0.01)
    set_tests_properties(bench_dynamics_smoke PROPERTIES LABELS bench)
endif()
