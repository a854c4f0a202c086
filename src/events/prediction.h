// Trend prediction for the trigger functions forecast and timeleft: least-squares fits of
// five curve shapes to an item's recent values, the value, extremes and mean of the
// fitted curve over a future interval, the moment it reaches a threshold, and the small
// dense-matrix toolkit and polynomial root finder these need.
#pragma once

#include "common/common.h"

/* every predicted value is bounded by this limit and its negative; it is also the time
 * left when a threshold is never reached */
#define VRL_MATH_LIMIT 999999999999.9999
/* the result of a statistical failure (bad data, singular matrix, no convergence) */
#define VRL_MATH_ERROR -1.0

typedef struct
{
	int rows;
	int columns;
	double *elements; /* row-major: element (i, j) at i * columns + j */
} vrl_matrix_t;

typedef enum
{
	VRL_FIT_LINEAR = 0,
	VRL_FIT_POLYNOMIAL = 1,
	VRL_FIT_EXPONENTIAL = 2,
	VRL_FIT_LOGARITHMIC = 3,
	VRL_FIT_POWER = 4,
	VRL_FIT_INVALID = 5
} vrl_fit_t;

typedef enum
{
	VRL_MODE_VALUE = 0,
	VRL_MODE_MAX = 1,
	VRL_MODE_MIN = 2,
	VRL_MODE_DELTA = 3,
	VRL_MODE_AVG = 4,
	VRL_MODE_INVALID = 5
} vrl_mode_t;

#define VRL_MATRIX_EL(m, i, j) ((m)->elements[(i) * (m)->columns + (j)])

/* matrices: a record is created empty (0 x 0) and sized by vrl_matrix_alloc */
void vrl_matrix_struct_alloc(vrl_matrix_t **m);
int vrl_matrix_alloc(vrl_matrix_t *m, int rows, int columns);
void vrl_matrix_free(vrl_matrix_t *m);
int vrl_matrix_copy(vrl_matrix_t *dst, const vrl_matrix_t *src);
int vrl_matrix_mult(const vrl_matrix_t *left, const vrl_matrix_t *right, vrl_matrix_t *result);
void vrl_matrix_swap_rows(vrl_matrix_t *m, int i, int j);
void vrl_matrix_add_rows_with_factor(vrl_matrix_t *m, int target, int source, double factor);

/* the fit and mode words of the trigger functions; a failure sets an owned message */
int vrl_fit_code(const char *fit_str, vrl_fit_t *fit, unsigned int *k, char **error);
int vrl_mode_code(const char *mode_str, vrl_mode_t *mode, char **error);

/* fitting: the coefficient column of the curve through (t[i], x[i]), i < n */
int vrl_regression(const double *t, const double *x, int n, vrl_fit_t fit, unsigned int k,
		vrl_matrix_t *coefficients);
int vrl_calculate_value(const vrl_matrix_t *coefficients, vrl_fit_t fit, double t, double *value);
void vrl_log_expression(double now, vrl_fit_t fit, unsigned int k, const vrl_matrix_t *coefficients);

/* the complex roots of the polynomial sum(c_i * z^i) given as a column, one row each of
 * (real part, imaginary part) */
int vrl_polynomial_roots(const vrl_matrix_t *coefficients, vrl_matrix_t *roots);

/* t: seconds after the oldest value (all above 0), x: the values, now: the moment of the
 * evaluation on the same axis */
double vrl_forecast(const double *t, const double *x, int n, double now, double time, vrl_fit_t fit,
		unsigned int k, vrl_mode_t mode);
double vrl_timeleft(const double *t, const double *x, int n, double now, double threshold, vrl_fit_t fit,
		unsigned int k);
