// Wall-clock bounds for the tests that guard against quadratic work on large
// inputs. The bounds are loose; the sanitizers slow code by 2-20x, so their
// builds scale every bound by kTimeScale.
#pragma once

#ifdef MIRALOTEN_SANITIZED
inline constexpr double kTimeScale = 10.0;
#else
inline constexpr double kTimeScale = 1.0;
#endif
