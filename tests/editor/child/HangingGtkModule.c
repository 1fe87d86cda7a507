/* A GTK module that makes the first process to load it hang inside gtk_init,
   as a web view child stuck in its toolkit or display setup would: it never
   reports its window, and ends only by a signal. Tests load it through
   GTK3_MODULES, with QUARO_TEST_HANG_ONCE naming a marker file that the
   hanging process creates, so every later process starts normally. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__ ((visibility ("default"))) void gtk_module_init (int* argc, char*** argv)
{
    (void) argc;
    (void) argv;

    const char* marker = getenv ("QUARO_TEST_HANG_ONCE");

    if (marker == NULL || *marker == 0)
        return;

    const int fd = open (marker, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);

    if (fd < 0)
        return;

    close (fd);

    for (;;)
        pause();
}
