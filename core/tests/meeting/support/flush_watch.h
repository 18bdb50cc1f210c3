#pragma once
// Sees this test program's flushes to the disk. The page cache keeps what a
// test wrote whether or not it was flushed, so reading the file back cannot
// tell; this watch sits in front of fsync and fdatasync instead, passes each
// call on, and notes which file it flushed and how long the file was then.
#include <sys/types.h>

#include <vector>

namespace quillet::meeting::test {

struct Flush {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
};

// Forgets the flushes seen so far.
void forget_flushes();
// The flushes seen since, in order.
std::vector<Flush> flushes();

}  // namespace quillet::meeting::test
