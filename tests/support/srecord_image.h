#pragma once

#include <cstddef>
#include <string>

namespace prnctrl::test {

// A well-formed S-record file, as the simulated printer judges a firmware image good: a header
// record, data records of 32 bytes each (S3, 4-byte addresses), a termination record.
std::string SRecordImage(size_t dataRecords);
// One of about bytes bytes (a data record is 80 characters with its line end).
std::string SRecordImageOfSize(size_t bytes);

}  // namespace prnctrl::test
