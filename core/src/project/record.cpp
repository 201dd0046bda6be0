#include "project/record.h"

namespace kv::json::record_detail {

bool value_has_non_finite(const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::F64:
        return !std::isfinite(v.as_f64());
    case Value::Kind::Array:
        for (const Value& e : v.as_array())
            if (value_has_non_finite(e))
                return true;
        return false;
    case Value::Kind::Object:
        for (const Value::Member& m : v.as_object())
            if (value_has_non_finite(m.second))
                return true;
        return false;
    default:
        return false;
    }
}

}  // namespace kv::json::record_detail
