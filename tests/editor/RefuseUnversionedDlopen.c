/* Preloaded into a test process: dlopen refuses a bare library name ending in ".so", as on a
   machine without the -dev packages, which alone install those names. Paths and versioned names
   load as usual. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

void* dlopen (const char* file, int mode)
{
    static void* (*realDlopen) (const char*, int) = NULL;

    if (realDlopen == NULL)
        realDlopen = (void* (*) (const char*, int)) dlsym (RTLD_NEXT, "dlopen");

    if (file != NULL && strchr (file, '/') == NULL)
    {
        const size_t length = strlen (file);

        if (length > 3 && strcmp (file + length - 3, ".so") == 0)
            return NULL;
    }

    return realDlopen (file, mode);
}
