/* Writes to standard output a seccomp filter (classic BPF, as bubblewrap's
 * --seccomp reads it) that lets socket() make sockets of the named address
 * families only and fails any other with EAFNOSUPPORT, as systemd's
 * RestrictAddressFamilies= does. A process of another architecture than
 * this one is killed, as SystemCallArchitectures=native does.
 * Usage: velmor_address_family_filter FAMILY...   (inet inet6 unix netlink) */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#else
#error "no audit architecture for this machine"
#endif

enum { kMaxFamilies = 8 };

static int FamilyOf(const char* name) {
  if (strcmp(name, "inet") == 0) return AF_INET;
  if (strcmp(name, "inet6") == 0) return AF_INET6;
  if (strcmp(name, "unix") == 0) return AF_UNIX;
  if (strcmp(name, "netlink") == 0) return AF_NETLINK;
  return -1;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc - 1 > kMaxFamilies) {
    fprintf(stderr, "usage: velmor_address_family_filter FAMILY... (inet inet6 unix netlink)\n");
    return 2;
  }
  struct sock_filter program[8 + kMaxFamilies];
  size_t n = 0;
  const size_t families = (size_t)(argc - 1);
  program[n++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
  program[n++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0);
  program[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  program[n++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
  /* Not socket(): allowed (the jump lands on the last instruction). */
  program[n++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, (unsigned char)(families + 2));
  program[n++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0]));
  for (size_t i = 0; i < families; ++i) {
    const int family = FamilyOf(argv[i + 1]);
    if (family < 0) {
      fprintf(stderr, "velmor_address_family_filter: unknown family %s\n", argv[i + 1]);
      return 2;
    }
    /* A match jumps over the other families' tests and the refusal. */
    program[n++] =
        (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)family, (unsigned char)(families - i), 0);
  }
  program[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA));
  program[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  return fwrite(program, sizeof program[0], n, stdout) == n ? 0 : 1;
}
