/*
 * Maps a status code to fixed text by exact match. The numbers repeat the constants in the header,
 * so a new named code needs an entry in both places.
 */
#include "api/status.h"

namespace kv::api {

std::string Status::String() const {
  switch (value) {
    case 0:
      return "Success";
    case -1000:
      return "Invalid Response";
    case -502:
      return "Read Denied";
    case -501:
      return "Write Denied";
    case -500:
      return "Authentication Required";
    case -405:
      return "Invalid Parameter";
    case -404:
      return "Missing Parameter";
    case -403:
      return "Unknown Element";
    case -402:
      return "Unknown Object";
    case -401:
      return "Badly Formed Request";
    case -400:
      return "Request Failed";
    // Positive codes land here as well as unnamed negative ones, such as 7 and -999.
    default:
      return "Unknown";
  }
}

}  // namespace kv::api
