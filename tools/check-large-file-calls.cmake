# The Linux tools import only the C library's 64-bit file and time calls:
# a 32-bit call fails with EOVERFLOW on a file past 2 GiB, an inode number
# past 2^32 (XFS, btrfs, NFS) or a time past 2038.
cmake_minimum_required(VERSION 3.25)
# -DNM -DPROGRAMS (a list joined by |)
string(REPLACE "|" ";" programs "${PROGRAMS}")
set(narrow stat fstat lstat fstatat __xstat __fxstat __lxstat __fxstatat stat64 fstat64 lstat64
    fstatat64 statx open openat creat lseek llseek pread pwrite fopen freopen truncate ftruncate
    readdir scandir mkstemp mkostemp statvfs fstatvfs statfs fstatfs fcntl lockf posix_fallocate
    time gettimeofday clock_gettime nanosleep localtime localtime_r gmtime gmtime_r mktime timegm
    ctime futimens utimensat utime utimes difftime)
foreach(program ${programs})
  execute_process(COMMAND ${NM} -D --undefined-only ${program} OUTPUT_VARIABLE listing
                  RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${NM} ${program} failed")
  endif()
  string(REGEX MATCHALL "U [^ @\n]+" imports "${listing}")
  set(wide 0)
  foreach(import ${imports})
    string(SUBSTRING "${import}" 2 -1 name)
    if(name IN_LIST narrow)
      message(FATAL_ERROR "${program} imports ${name}, a call without 64-bit offsets, inodes or time")
    endif()
    if(name MATCHES "64")
      math(EXPR wide "${wide} + 1")
    endif()
  endforeach()
  if(wide EQUAL 0)
    message(FATAL_ERROR "${program} imports no 64-bit call at all: is the listing what it seems?")
  endif()
endforeach()
