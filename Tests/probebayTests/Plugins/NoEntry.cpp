// A library that loads but offers no plug-in entry point.
extern "C" __attribute__((visibility("default"))) int probeNothing() {
    return 0;
}
