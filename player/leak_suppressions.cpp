// Built into the player only with the sanitizers: the libraries under FLTK's dialogs keep
// caches for the life of the process (fontconfig's font sets and patterns) that they never
// free, and LeakSanitizer would report them at exit as the player's own leaks.

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
