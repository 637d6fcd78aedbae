/* Preloaded into the AddressSanitizer test runs: dlclose() leaves every library
 * mapped. The GL driver (Mesa's swrast_dri.so) keeps a few blocks that only its
 * own globals point to and unloads itself when the X display closes; once it is
 * unmapped, LeakSanitizer's check at exit no longer sees those globals and
 * reports the blocks as leaked, from an "unknown module" that no suppression
 * can name. Keeping the driver mapped keeps its roots visible, so the leak
 * check stays on for everything else. */
int dlclose(void *handle)
{
    (void)handle;
    return 0;
}
