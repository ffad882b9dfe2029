// Linked into the GL test programs so that LeakSanitizer (in the sanitizer build) reports
// only the project's own leaks. SDL, X11 and the GL libraries keep blocks until the process
// ends; tests/lsan.supp names those libraries. A library unloaded before the report shows as
// an unknown module that no suppression can match, so these programs never unload one:
// their dlclose, which the libraries bind to in place of the C library's, keeps it loaded.

extern "C" {

const char *__lsan_default_options()
{
    return "suppressions=" TEXTREN_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0";
}

int dlclose(void *)
{
    return 0;
}

}
