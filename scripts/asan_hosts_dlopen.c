// Preloaded ahead of the ASan runtime into the programs of other projects that the asan stage of
// scripts/reliability.sh runs with the instrumented driver. PHP opens its extensions with
// RTLD_DEEPBIND, which the sanitizer runtime refuses ("incompatible with sanitizer runtime") by
// stopping the process; PHP's own sanitizer builds open them without it. This opens every library
// the way those builds do and changes nothing else: the call goes on to the runtime's dlopen.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

void *dlopen(const char *file, int mode) {
  static void *(*next_dlopen)(const char *, int);
  if (next_dlopen == NULL) next_dlopen = (void *(*)(const char *, int))dlsym(RTLD_NEXT, "dlopen");
  return next_dlopen(file, mode & ~RTLD_DEEPBIND);
}
