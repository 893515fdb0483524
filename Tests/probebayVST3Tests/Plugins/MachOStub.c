/* The macOS part of a test bundle: a small library the catalogue reads, never loaded here. */
int probeBundleVersion(void) {
    return 1;
}
