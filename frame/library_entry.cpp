// The loader's entry point of the Windows library. The module needs no
// run-time initialisation, so it only reports success. Elsewhere the shared
// object has no entry of its own.
#if defined(_WIN32)
extern "C" __attribute__((stdcall)) int tvx_library_entry(void *instance, unsigned long reason,
                                                          void *reserved);

extern "C" __attribute__((stdcall, used)) int tvx_library_entry(void *instance, unsigned long reason,
                                                                void *reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;
}
#endif
