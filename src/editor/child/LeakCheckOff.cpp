// Linked into the web view's child in the ASan + UBSan build only. The child
// hosts WebKitGTK's threads, among which LeakSanitizer's end-of-run scan
// crashes its own tracer and fails the child's exit; memory errors are still
// checked.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
