// Linked into every test that draws text. Fontconfig keeps its configuration, and the
// patterns of the faces Cairo resolved, until the process ends: caches of theirs, not
// leaks of ours.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
