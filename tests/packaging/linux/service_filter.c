/* Writes to standard output a seccomp filter (classic BPF, as bubblewrap's
 * --seccomp reads it) that does what systemd makes of a unit's
 *   SystemCallArchitectures=native   another architecture's process is killed
 *   RestrictAddressFamilies=         socket() of another family fails with
 *                                    EAFNOSUPPORT
 *   MemoryDenyWriteExecute=yes       mmap() of memory both writable and
 *                                    executable, mprotect()/pkey_mprotect()
 *                                    that make memory executable and shmat()
 *                                    with SHM_EXEC fail with EPERM
 *   SystemCallFilter= (an allow-list) with SystemCallErrorNumber=EPERM
 *                                    any other system call fails with EPERM
 * The allow-list comes as system call numbers: the test resolves the names
 * that systemd-analyze lists for the unit's groups.
 * Usage: velmor_service_filter [--family inet|inet6|unix|netlink]...
 *          [--memory-deny-write-execute] [--allow NUMBER]...
 * Without --allow, every system call that the other rules let through is
 * allowed. */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#else
#error "no audit architecture for this machine"
#endif

enum { kMaxFamilies = 8, kMaxAllowed = 1024, kMaxProgram = 4096 };

static struct sock_filter program[kMaxProgram];
static size_t length;

static void Emit(struct sock_filter instruction) {
  if (length == kMaxProgram) {
    fprintf(stderr, "velmor_service_filter: the filter grew too long\n");
    exit(1);
  }
  program[length++] = instruction;
}

static void LoadNumber(void) {
  Emit((struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
}

/* The low 32 bits of an argument, where the flags live. */
static void LoadArgument(unsigned index) {
  Emit((struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                    (unsigned)(offsetof(struct seccomp_data, args) + index * sizeof(__u64))));
}

static void Return(unsigned action) { Emit((struct sock_filter)BPF_STMT(BPF_RET | BPF_K, action)); }

static unsigned Fail(int error) { return SECCOMP_RET_ERRNO | ((unsigned)error & SECCOMP_RET_DATA); }

/* A call whose argument has all the bits fails with EPERM; any other goes on
 * to the next rule with the call's number loaded again. */
static void RefuseFlags(long call, unsigned argument, unsigned bits) {
  Emit((struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)call, 0, 5));
  LoadArgument(argument);
  Emit((struct sock_filter)BPF_STMT(BPF_ALU | BPF_AND | BPF_K, bits));
  Emit((struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, bits, 0, 1));
  Return(Fail(EPERM));
  LoadNumber();
}

static int FamilyOf(const char* name) {
  if (strcmp(name, "inet") == 0) return AF_INET;
  if (strcmp(name, "inet6") == 0) return AF_INET6;
  if (strcmp(name, "unix") == 0) return AF_UNIX;
  if (strcmp(name, "netlink") == 0) return AF_NETLINK;
  return -1;
}

static int Usage(void) {
  fprintf(stderr,
          "usage: velmor_service_filter [--family inet|inet6|unix|netlink]... [--memory-deny-write-execute] "
          "[--allow NUMBER]...\n");
  return 2;
}

int main(int argc, char** argv) {
  int families[kMaxFamilies];
  size_t familyCount = 0;
  long allowed[kMaxAllowed];
  size_t allowedCount = 0;
  int memoryDenyWriteExecute = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--memory-deny-write-execute") == 0) {
      memoryDenyWriteExecute = 1;
    } else if (strcmp(argv[i], "--family") == 0 && i + 1 < argc) {
      const int family = FamilyOf(argv[++i]);
      if (family < 0 || familyCount == kMaxFamilies) return Usage();
      families[familyCount++] = family;
    } else if (strcmp(argv[i], "--allow") == 0 && i + 1 < argc) {
      char* end = NULL;
      const long call = strtol(argv[++i], &end, 10);
      if (*argv[i] == '\0' || *end != '\0' || call < 0 || allowedCount == kMaxAllowed) return Usage();
      allowed[allowedCount++] = call;
    } else {
      return Usage();
    }
  }

  Emit((struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
  Emit((struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0));
  Return(SECCOMP_RET_KILL_PROCESS);
  LoadNumber();

  if (familyCount > 0) {
    /* Not socket(): past the families' block. A family of the list jumps
     * over the other families' tests and the refusal. */
    Emit((struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, (unsigned char)(familyCount + 3)));
    LoadArgument(0);
    for (size_t i = 0; i < familyCount; ++i) {
      Emit((struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)families[i],
                                        (unsigned char)(familyCount - i), 0));
    }
    Return(Fail(EAFNOSUPPORT));
    LoadNumber();
  }

  if (memoryDenyWriteExecute) {
    RefuseFlags(SYS_mmap, 2, PROT_WRITE | PROT_EXEC);
    RefuseFlags(SYS_mprotect, 2, PROT_EXEC);
    RefuseFlags(SYS_pkey_mprotect, 2, PROT_EXEC);
    RefuseFlags(SYS_shmat, 2, SHM_EXEC);
  }

  if (allowedCount == 0) {
    Return(SECCOMP_RET_ALLOW);
  } else {
    /* Two instructions a call keep every jump short, whatever the length
     * of the list. */
    for (size_t i = 0; i < allowedCount; ++i) {
      Emit((struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)allowed[i], 0, 1));
      Return(SECCOMP_RET_ALLOW);
    }
    Return(Fail(EPERM));
  }
  return fwrite(program, sizeof program[0], length, stdout) == length ? 0 : 1;
}
