// The calculator of trigger expressions, calculated-item formulas and the custom
// formulas of action conditions and discovery filters: once every function reference,
// macro or label has been replaced by a number, evaluate() computes the value of the
// text with arithmetic, comparison and logical operators.
#pragma once

#include "common/common.h"

/* deepest nesting of a (sub)expression: the outermost level counts as 1 */
#define VRL_EVALUATE_MAX_LEVEL 32

/* comparison tolerance: two values are equal when they differ by less than this */
#define VRL_EVALUATE_TOLERANCE 0.000001

/* SUCCEED with the value, or FAIL with positive infinity as the value and the reason in
 * error (cut to max_error_len, always terminated) */
int evaluate(double *value, const char *expression, char *error, size_t max_error_len);
