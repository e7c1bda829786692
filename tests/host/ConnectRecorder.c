/* Preloaded (LD_PRELOAD) into a process whose network use is in question: every connect() call is
   appended to the file named by YELT_CONNECT_LOG as one line, "<family> <address>". Internet
   sockets are refused after being recorded, so nothing leaves the process whatever the address;
   local (AF_UNIX) sockets, such as the display's, go through. */

#define _GNU_SOURCE

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

typedef int (*ConnectFunction) (int, const struct sockaddr*, socklen_t);

static void describe (const struct sockaddr* address, socklen_t length, char* text, size_t size)
{
    char host[INET6_ADDRSTRLEN] = "";

    if (address == NULL || length < sizeof (sa_family_t))
    {
        snprintf (text, size, "none -\n");
    }
    else if (address->sa_family == AF_INET && length >= sizeof (struct sockaddr_in))
    {
        const struct sockaddr_in* in = (const struct sockaddr_in*) address;
        inet_ntop (AF_INET, &in->sin_addr, host, sizeof (host));
        snprintf (text, size, "inet %s:%d\n", host, (int) ntohs (in->sin_port));
    }
    else if (address->sa_family == AF_INET6 && length >= sizeof (struct sockaddr_in6))
    {
        const struct sockaddr_in6* in6 = (const struct sockaddr_in6*) address;
        inet_ntop (AF_INET6, &in6->sin6_addr, host, sizeof (host));
        snprintf (text, size, "inet6 [%s]:%d\n", host, (int) ntohs (in6->sin6_port));
    }
    else if (address->sa_family == AF_UNIX)
    {
        const struct sockaddr_un* un = (const struct sockaddr_un*) address;
        const size_t pathLength = length > offsetof (struct sockaddr_un, sun_path) ? length - offsetof (struct sockaddr_un, sun_path) : 0;
        /* An abstract socket's name starts with a NUL: shown from its second byte. */
        const char* path = pathLength > 0 && un->sun_path[0] == '\0' ? un->sun_path + 1 : un->sun_path;
        snprintf (text, size, "unix %.*s\n", (int) (pathLength > 0 ? strnlen (path, pathLength) : 0), path);
    }
    else
    {
        snprintf (text, size, "family-%d -\n", (int) address->sa_family);
    }
}

static void record (const char* line)
{
    const char* logPath = getenv ("YELT_CONNECT_LOG");

    if (logPath == NULL || *logPath == '\0')
        return;

    const int saved = errno;
    const int fd = open (logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);

    if (fd >= 0)
    {
        /* One write per line with O_APPEND: lines of several threads do not interleave. */
        const ssize_t written = write (fd, line, strlen (line));
        (void) written;
        close (fd);
    }

    errno = saved;
}

int connect (int fd, const struct sockaddr* address, socklen_t length)
{
    static ConnectFunction realConnect = NULL;

    if (realConnect == NULL)
        realConnect = (ConnectFunction) dlsym (RTLD_NEXT, "connect");

    char line[256];
    describe (address, length, line, sizeof (line));
    record (line);

    if (address != NULL && (address->sa_family == AF_INET || address->sa_family == AF_INET6))
    {
        errno = ECONNREFUSED;
        return -1;
    }

    return realConnect != NULL ? realConnect (fd, address, length) : (errno = ENOSYS, -1);
}
