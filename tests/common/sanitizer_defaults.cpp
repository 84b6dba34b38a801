// Defaults of the sanitizer runs, linked into every test program (unused without a sanitizer):
// leak reports leave out fontconfig's own configuration and caches, which it keeps for the
// life of the process by design.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
