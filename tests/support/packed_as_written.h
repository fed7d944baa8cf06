// For fake pack commands, which write a stand-in for the REP packet and
// leave the REP work directory as it is: an ArchiveReader that finds in the
// packet whatever that directory holds, so the check of a pack passes.
#pragma once

#include <cstdint>
#include <string>

#include "converter/run.h"

namespace velk::test_support {

inline converter::ArchiveReader PackedAsWritten(platform::Disk& disk) {
  return [&disk](platform::File&, std::vector<archiver::ArchiveMember>* members, std::string*) {
    members->clear();
    const std::string dir(converter::kRepWorkDir);
    for (const std::string& name : disk.ListFiles(dir)) {
      if (std::optional<platform::FileIdentity> id = disk.Identity(dir + "\\" + name)) {
        members->push_back({name, static_cast<uint64_t>(id->size)});
      }
    }
    return true;
  };
}

}  // namespace velk::test_support
