// Resolution of the zone of a date read from text: the fields as written
// (date_fields.h) become an instant shown in UTC, the local zone or a fixed
// zone.
//
//  - without a zone the time is UTC; "Z" and the abbreviation "UTC" mean UTC;
//  - a numeric offset fixes the offset: the local zone when it has that
//    offset then (and, when an abbreviation follows, that abbreviation), a
//    fixed zone otherwise;
//  - an abbreviation of the local zone takes the local zone's offset for
//    that abbreviation; "GMT+h", "GMT-h", "+h" and "-h" otherwise give that
//    offset; any other abbreviation is kept as the zone's name with an
//    offset of zero.
#ifndef KV_PARAMETER_DATE_ZONE_H_
#define KV_PARAMETER_DATE_ZONE_H_

#include "parameter/date_fields.h"
#include "plist/date.h"

namespace kv::parameter {

// The date the completed fields (CompleteDateFields) stand for, with local
// time as the zone given tells it.
plist::Date ResolveDate(const DateFields& fields, const plist::LocalZone& local);

}  // namespace kv::parameter

#endif  // KV_PARAMETER_DATE_ZONE_H_
