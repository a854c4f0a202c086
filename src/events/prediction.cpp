// Least-squares trend prediction behind the trigger functions forecast and timeleft:
// normal equations solved with a small dense-matrix toolkit, evaluation and mean of the
// fitted curve, and the roots of polynomials (closed forms up to degree two, the
// Weierstrass iteration above).  Statistical failures are logged and give -1.
#include "events/prediction.h"

#include "common/values.h"

#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Lets a unique_ptr release matrices through vrl_matrix_free, so that the early returns and goto
// jumps in the numeric code need no cleanup of their own.
struct matrix_deleter
{
	void operator()(vrl_matrix_t *m) const { vrl_matrix_free(m); }
};

typedef std::unique_ptr<vrl_matrix_t, matrix_deleter> matrix_ptr;

// The matrix starts as 0 x 0 without elements; vrl_matrix_alloc or a function that fills a result
// must size it before an element is touched.
matrix_ptr new_matrix()
{
	vrl_matrix_t *m;

	vrl_matrix_struct_alloc(&m);

	return matrix_ptr(m);
}

/* the tolerance of the root finder and of the time-left root test */
const double VRL_ROOT_TOLERANCE = 0.000001;
// The cap counts the passes that try start circles as well as those that refine the roots;
// reaching it without convergence makes vrl_polynomial_roots fail.
const int VRL_ROOT_MAX_ITERATIONS = 200;
} // namespace

/* ---------------------------------------------------------------------------------------
 * matrices
 * ------------------------------------------------------------------------------------- */

void vrl_matrix_struct_alloc(vrl_matrix_t **m)
{
	*m = (vrl_matrix_t *)vrl_malloc(nullptr, sizeof(vrl_matrix_t));
	(*m)->rows = 0;
	(*m)->columns = 0;
	(*m)->elements = nullptr;
}

// Resizes in place, so a result matrix can be used again. The elements are not cleared and the
// caller must write each one before reading it. For a bad size the matrix is left as it was.
int vrl_matrix_alloc(vrl_matrix_t *m, int rows, int columns)
{
	if (0 >= rows || 0 >= columns)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	m->rows = rows;
	m->columns = columns;
	m->elements = (double *)vrl_realloc(m->elements, sizeof(double) * (size_t)rows * (size_t)columns);

	return SUCCEED;
}

// Frees the struct as well as its elements, so it is meant for matrices from
// vrl_matrix_struct_alloc and not for one on the stack.
void vrl_matrix_free(vrl_matrix_t *m)
{
	if (nullptr == m)
		return;

	vrl_free(m->elements);
	vrl_free(m);
}

static int vrl_matrix_is_empty(const vrl_matrix_t *m)
{
	return nullptr == m || 0 >= m->rows || 0 >= m->columns || nullptr == m->elements;
}

// The destination takes the size of the source and must be a different matrix, since its elements
// are reallocated before the copy.
int vrl_matrix_copy(vrl_matrix_t *dst, const vrl_matrix_t *src)
{
	if (vrl_matrix_is_empty(src))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	if (SUCCEED != vrl_matrix_alloc(dst, src->rows, src->columns))
		return FAIL;

	memcpy(dst->elements, src->elements, sizeof(double) * (size_t)src->rows * (size_t)src->columns);

	return SUCCEED;
}

// Serves as the starting right-hand side of the Gauss-Jordan elimination in vrl_inverse_matrix.
static void vrl_identity_matrix(vrl_matrix_t *m, int n)
{
	vrl_matrix_alloc(m, n, n);

	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++)
			VRL_MATRIX_EL(m, i, j) = i == j ? 1.0 : 0.0;
}

// The result must not be the source: it is resized before the source is read.
static int vrl_transpose_matrix(const vrl_matrix_t *m, vrl_matrix_t *r)
{
	if (vrl_matrix_is_empty(m))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	if (SUCCEED != vrl_matrix_alloc(r, m->columns, m->rows))
		return FAIL;

	for (int i = 0; i < m->rows; i++)
		for (int j = 0; j < m->columns; j++)
			VRL_MATRIX_EL(r, j, i) = VRL_MATRIX_EL(m, i, j);

	return SUCCEED;
}

void vrl_matrix_swap_rows(vrl_matrix_t *m, int i, int j)
{
	if (i == j)
		return;

	for (int l = 0; l < m->columns; l++)
	{
		double tmp = VRL_MATRIX_EL(m, i, l);

		VRL_MATRIX_EL(m, i, l) = VRL_MATRIX_EL(m, j, l);
		VRL_MATRIX_EL(m, j, l) = tmp;
	}
}

// Used with a factor that makes one element of the target row zero. With a pivot of 2 in the
// source row and 6 in the target row the factor is -3, and 6 + -3 * 2 = 0.
void vrl_matrix_add_rows_with_factor(vrl_matrix_t *m, int target, int source, double factor)
{
	for (int l = 0; l < m->columns; l++)
		VRL_MATRIX_EL(m, target, l) += factor * VRL_MATRIX_EL(m, source, l);
}

// The result becomes left rows x right columns. It must be neither operand, because it is
// reallocated and written while both are still being read.
int vrl_matrix_mult(const vrl_matrix_t *left, const vrl_matrix_t *right, vrl_matrix_t *result)
{
	if (vrl_matrix_is_empty(left) || vrl_matrix_is_empty(right) || left->columns != right->rows)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	if (SUCCEED != vrl_matrix_alloc(result, left->rows, right->columns))
		return FAIL;

	for (int i = 0; i < left->rows; i++)
	{
		for (int j = 0; j < right->columns; j++)
		{
			double sum = 0.0;

			for (int l = 0; l < left->columns; l++)
				sum += VRL_MATRIX_EL(left, i, l) * VRL_MATRIX_EL(right, l, j);

			VRL_MATRIX_EL(result, i, j) = sum;
		}
	}

	return SUCCEED;
}

/* the inverse of a square matrix: closed forms for 1 x 1 and 2 x 2, Gauss-Jordan with
 * partial pivoting above */
static int vrl_inverse_matrix(const vrl_matrix_t *m, vrl_matrix_t *r)
{
	int n;

	if (vrl_matrix_is_empty(m) || m->rows != m->columns)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	n = m->rows;

	if (1 == n)
	{
		if (0.0 == m->elements[0])
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "matrix is singular");
			return FAIL;
		}

		vrl_matrix_alloc(r, 1, 1);
		r->elements[0] = 1.0 / m->elements[0];

		return SUCCEED;
	}

	if (2 == n)
	{
		// For the rows (3, 6) and (6, 14) the determinant is 3 * 14 - 6 * 6 = 6, and the inverse
		// has the rows (14/6, -1) and (-1, 0.5).
		double a = VRL_MATRIX_EL(m, 0, 0), b = VRL_MATRIX_EL(m, 0, 1), c = VRL_MATRIX_EL(m, 1, 0),
				d = VRL_MATRIX_EL(m, 1, 1), det = a * d - b * c;

		if (0.0 == det)
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "matrix is singular");
			return FAIL;
		}

		vrl_matrix_alloc(r, 2, 2);
		VRL_MATRIX_EL(r, 0, 0) = d / det;
		VRL_MATRIX_EL(r, 0, 1) = -b / det;
		VRL_MATRIX_EL(r, 1, 0) = -c / det;
		VRL_MATRIX_EL(r, 1, 1) = a / det;

		return SUCCEED;
	}

	// The elimination destroys its input, so it runs on a copy while r, starting as the identity,
	// goes through the same row operations. When the copy has been reduced to the identity, r is
	// the inverse.
	matrix_ptr work = new_matrix();

	if (SUCCEED != vrl_matrix_copy(work.get(), m))
		return FAIL;

	vrl_identity_matrix(r, n);

	for (int i = 0; i < n; i++)
	{
		int pivot = i;

		// Taking the largest absolute value in the column as pivot keeps the elimination factors
		// at or below 1 in size, which limits the growth of rounding errors.
		for (int j = i + 1; j < n; j++)
		{
			if (fabs(VRL_MATRIX_EL(work, j, i)) > fabs(VRL_MATRIX_EL(work, pivot, i)))
				pivot = j;
		}

		// The largest candidate is zero, so the whole rest of the column is zero and no row swap
		// can help. By now r is partly changed and must not be used after FAIL.
		if (0.0 == VRL_MATRIX_EL(work, pivot, i))
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "matrix is singular");
			return FAIL;
		}

		// Both matrices must swap the same rows, or r would no longer record the operations done
		// on the copy.
		vrl_matrix_swap_rows(work.get(), i, pivot);
		vrl_matrix_swap_rows(r, i, pivot);

		for (int j = i + 1; j < n; j++)
		{
			double factor = -VRL_MATRIX_EL(work, j, i) / VRL_MATRIX_EL(work, i, i);

			if (0.0 == factor)
				continue;

			vrl_matrix_add_rows_with_factor(work.get(), j, i, factor);
			vrl_matrix_add_rows_with_factor(r, j, i, factor);
		}
	}

	// The first pass cleared the elements below the diagonal; this one clears those above it,
	// going from the last column back so that columns already cleared stay zero.
	for (int j = n - 1; 0 < j; j--)
	{
		for (int i = 0; i < j; i++)
		{
			double factor = -VRL_MATRIX_EL(work, i, j) / VRL_MATRIX_EL(work, j, j);

			if (0.0 == factor)
				continue;

			vrl_matrix_add_rows_with_factor(work.get(), i, j, factor);
			vrl_matrix_add_rows_with_factor(r, i, j, factor);
		}
	}

	// Only the diagonal of the copy is left, so dividing each row of r by it completes the
	// inverse. The copy itself is not divided because it is not read again.
	for (int i = 0; i < n; i++)
	{
		double diagonal = VRL_MATRIX_EL(work, i, i);

		for (int j = 0; j < n; j++)
			VRL_MATRIX_EL(r, i, j) /= diagonal;
	}

	return SUCCEED;
}

/* ---------------------------------------------------------------------------------------
 * fit and mode words
 * ------------------------------------------------------------------------------------- */

int vrl_fit_code(const char *fit_str, vrl_fit_t *fit, unsigned int *k, char **error)
{
	*k = 0;

	// An empty parameter selects the linear fit. The degree k stays 0 for every fit but the
	// polynomial one.
	if ('\0' == *fit_str || 0 == strcmp(fit_str, "linear"))
	{
		*fit = VRL_FIT_LINEAR;
	}
	else if (0 == strncmp(fit_str, "polynomial", strlen("polynomial")))
	{
		*fit = VRL_FIT_POLYNOMIAL;

		// The degree is written directly after the word: "polynomial3" gives k = 3. Degrees
		// outside 1 to 6 are refused.
		if (SUCCEED != is_uint_range(fit_str + strlen("polynomial"), k, 1, 6))
		{
			*k = 0;
			*error = vrl_strdup(*error, "polynomial degree is invalid");
			// The fit has already been set to polynomial here, so the caller must go by the return
			// value and not by the fit.
			return FAIL;
		}
	}
	else if (0 == strcmp(fit_str, "exponential"))
	{
		*fit = VRL_FIT_EXPONENTIAL;
	}
	else if (0 == strcmp(fit_str, "logarithmic"))
	{
		*fit = VRL_FIT_LOGARITHMIC;
	}
	else if (0 == strcmp(fit_str, "power"))
	{
		*fit = VRL_FIT_POWER;
	}
	else
	{
		*error = vrl_strdup(*error, "invalid 'fit' parameter");
		return FAIL;
	}

	return SUCCEED;
}

// An empty parameter selects the value mode. On FAIL the mode is left untouched and the error text
// is set.
int vrl_mode_code(const char *mode_str, vrl_mode_t *mode, char **error)
{
	if ('\0' == *mode_str || 0 == strcmp(mode_str, "value"))
		*mode = VRL_MODE_VALUE;
	else if (0 == strcmp(mode_str, "max"))
		*mode = VRL_MODE_MAX;
	else if (0 == strcmp(mode_str, "min"))
		*mode = VRL_MODE_MIN;
	else if (0 == strcmp(mode_str, "delta"))
		*mode = VRL_MODE_DELTA;
	else if (0 == strcmp(mode_str, "avg"))
		*mode = VRL_MODE_AVG;
	else
	{
		*error = vrl_strdup(*error, "invalid 'mode' parameter");
		return FAIL;
	}

	return SUCCEED;
}

/* ---------------------------------------------------------------------------------------
 * regression and the fitted curve
 * ------------------------------------------------------------------------------------- */

int vrl_regression(const double *t, const double *x, int n, vrl_fit_t fit, unsigned int k,
		vrl_matrix_t *coefficients)
{
	// The number of fitted coefficients, which is also the number of rows in the result. Row i
	// belongs to the power i of the time or of its logarithm.
	int columns;

	if (0 >= n)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	switch (fit)
	{
		case VRL_FIT_LINEAR:
		case VRL_FIT_EXPONENTIAL:
		case VRL_FIT_LOGARITHMIC:
		case VRL_FIT_POWER:
			// These fits are straight lines a + b * u once logarithms have been taken where
			// needed. Two coefficients need two different times; a single value would give a
			// singular matrix, which is why the callers treat n = 1 themselves.
			columns = 2;
			break;
		case VRL_FIT_POLYNOMIAL:
			// A polynomial through n points can have at most n coefficients before the normal
			// equations become singular, so the degree is cut to n - 1. With k = 3, ten values
			// give 4 columns, but three values give 3 columns, a parabola.
			columns = ((int)k < n ? (int)k : n - 1) + 1;
			break;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
			return FAIL;
	}

	matrix_ptr X = new_matrix(), Y = new_matrix(), Xt = new_matrix(), XtX = new_matrix(), inv = new_matrix(),
			XtY = new_matrix();

	vrl_matrix_alloc(X.get(), n, columns);
	vrl_matrix_alloc(Y.get(), n, 1);

	for (int i = 0; i < n; i++)
	{
		// The logarithmic and power fits are linear in log(t), so they need times above zero.
		double arg = VRL_FIT_LOGARITHMIC == fit || VRL_FIT_POWER == fit ? log(t[i]) : t[i], power = 1.0;

		for (int j = 0; j < columns; j++)
		{
			VRL_MATRIX_EL(X, i, j) = power;
			power *= arg;
		}

		if (VRL_FIT_EXPONENTIAL == fit || VRL_FIT_POWER == fit)
		{
			// The exponential and power fits work on log(x), which does not exist for such values;
			// a single one makes the whole fit fail.
			if (0.0 >= x[i])
			{
				vorlan_log(VRL_LOG_LEVEL_DEBUG, "data contains negative or zero values");
				return FAIL;
			}

			VRL_MATRIX_EL(Y, i, 0) = log(x[i]);
		}
		else
			VRL_MATRIX_EL(Y, i, 0) = x[i];
	}

	// Solves c = (Xt X)^-1 Xt Y. For a line through t = 1, 2, 3 and x = 2, 4, 6, Xt X has the rows
	// (3, 6) and (6, 14) and Xt Y is (12, 28), which gives a = 0 and b = 2. The order matters, as
	// each step reads the matrix filled before it.
	if (SUCCEED != vrl_transpose_matrix(X.get(), Xt.get()) ||
			SUCCEED != vrl_matrix_mult(Xt.get(), X.get(), XtX.get()) ||
			SUCCEED != vrl_inverse_matrix(XtX.get(), inv.get()) ||
			SUCCEED != vrl_matrix_mult(Xt.get(), Y.get(), XtY.get()) ||
			SUCCEED != vrl_matrix_mult(inv.get(), XtY.get(), coefficients))
	{
		return FAIL;
	}

	return SUCCEED;
}

/* the value of the polynomial sum(c_i * t^i) of a coefficient column */
static double polynomial_value(const vrl_matrix_t *c, double t)
{
	double value = 0.0;

	// Horner's scheme: for the coefficients 1, 2, 3 and t = 2 the value runs 3, 3 * 2 + 2 = 8, 8 *
	// 2 + 1 = 17.
	for (int i = c->rows - 1; 0 <= i; i--)
		value = value * t + VRL_MATRIX_EL(c, i, 0);

	return value;
}

// Expects the coefficients and fit of the same vrl_regression call. Times are absolute, on the
// scale of the fitted ones, not relative to now.
int vrl_calculate_value(const vrl_matrix_t *coefficients, vrl_fit_t fit, double t, double *value)
{
	if (vrl_matrix_is_empty(coefficients))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	if (VRL_FIT_POLYNOMIAL == fit)
	{
		*value = polynomial_value(coefficients, t);
		return SUCCEED;
	}

	if (2 > coefficients->rows)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	double a = VRL_MATRIX_EL(coefficients, 0, 0), b = VRL_MATRIX_EL(coefficients, 1, 0);

	switch (fit)
	{
		case VRL_FIT_LINEAR:
			*value = a + b * t;
			break;
		// The fit was made on log(x), so the exponential brings the value back to the scale of the
		// data. The power fit does the same.
		case VRL_FIT_EXPONENTIAL:
			*value = exp(a + b * t);
			break;
		case VRL_FIT_LOGARITHMIC:
			*value = a + b * log(t);
			break;
		case VRL_FIT_POWER:
			*value = exp(a + b * log(t));
			break;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
			return FAIL;
	}

	return SUCCEED;
}

void vrl_log_expression(double now, vrl_fit_t fit, unsigned int k, const vrl_matrix_t *coefficients)
{
	(void)k;

	// Leaves before the text is built when debug logging is off.
	if (!VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG) || vrl_matrix_is_empty(coefficients))
		return;

	if (VRL_FIT_POLYNOMIAL == fit)
	{
		std::string text;
		char term[256];

		/* the fitted degree may be lower than k when there are few values */
		for (int i = coefficients->rows - 1; 0 <= i; i--)
		{
			// In the logged formula t counts from now, so the absolute time of the fit is written
			// as now + t.
			vrl_snprintf(term, sizeof(term), "(" VRL_FS_DBL ") * (" VRL_FS_DBL " + t) ^ %d",
					VRL_MATRIX_EL(coefficients, i, 0), now, i);

			if (!text.empty())
				text += " + ";

			text += term;
		}

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "fitted expression is: x = %s", text.c_str());
		return;
	}

	if (2 > coefficients->rows)
		return;

	double a = VRL_MATRIX_EL(coefficients, 0, 0), b = VRL_MATRIX_EL(coefficients, 1, 0);

	switch (fit)
	{
		case VRL_FIT_LINEAR:
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "fitted expression is: x = (%lf) + (%lf) * (%lf + t)", a, b, now);
			break;
		case VRL_FIT_EXPONENTIAL:
			// For the exponential and power fits a is the logarithm of the leading factor, hence
			// exp(a) in the text.
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "fitted expression is: x = (%lf) * exp( (%lf) * (%lf + t) )",
					exp(a), b, now);
			break;
		case VRL_FIT_LOGARITHMIC:
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "fitted expression is: x = (%lf) + (%lf) * log(%lf + t)", a, b,
					now);
			break;
		case VRL_FIT_POWER:
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "fitted expression is: x = (%lf) * (%lf + t) ^ (%lf)", exp(a),
					now, b);
			break;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
	}
}

/* ---------------------------------------------------------------------------------------
 * polynomial roots
 * ------------------------------------------------------------------------------------- */

int vrl_polynomial_roots(const vrl_matrix_t *coefficients, vrl_matrix_t *roots)
{
	typedef std::complex<double> complex_t;
	int degree, h;

	if (vrl_matrix_is_empty(coefficients))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

#define C(i) VRL_MATRIX_EL(coefficients, i, 0)

	// Leading zero coefficients are dropped to find the true degree: 5, 2, 0 is handled as 5 + 2z.
	// Without this the divisions by the leading coefficient would be divisions by zero.
	for (degree = coefficients->rows - 1; 0 <= degree && 0.0 == C(degree); degree--)
		;

	if (0 > degree)
	{
		/* the zero polynomial: every number would be a root */
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	if (0 == degree)
	{
		/* a non-zero constant has no roots */
		vrl_free(roots->elements);
		// No rows means no roots, and callers that loop over the rows then do nothing.
		roots->rows = 0;
		roots->columns = 2;
		return SUCCEED;
	}

	// One row for each root, counted with multiplicity: the real part in column 0 and the
	// imaginary part in column 1.
	vrl_matrix_alloc(roots, degree, 2);

	if (1 == degree)
	{
		VRL_MATRIX_EL(roots, 0, 0) = -C(0) / C(1);
		VRL_MATRIX_EL(roots, 0, 1) = 0.0;
		return SUCCEED;
	}

	if (2 == degree)
	{
		double a = C(2), b = C(1), c = C(0), D = b * b - 4 * a * c;

		if (0 < D)
		{
			// The sign is chosen so that b and the square root add up instead of cancelling; the
			// other root follows from the product of the roots, c / a. For z^2 - 3z + 2, D = 1 and
			// q = 1 + 3 = 4, giving the roots 4 / 2 = 2 and 2 * 2 / 4 = 1. As D is above zero, q
			// cannot be zero.
			double q = 0 < b ? -b - sqrt(D) : sqrt(D) - b;

			VRL_MATRIX_EL(roots, 0, 0) = q / (2 * a);
			VRL_MATRIX_EL(roots, 1, 0) = 2 * c / q;
			VRL_MATRIX_EL(roots, 0, 1) = 0.0;
			VRL_MATRIX_EL(roots, 1, 1) = 0.0;
		}
		else
		{
			// A double root or a conjugate pair, which share the real part. For z^2 + 2z + 5, D =
			// -16 and the roots are -1 - 2i and -1 + 2i.
			VRL_MATRIX_EL(roots, 0, 0) = -b / (2 * a);
			VRL_MATRIX_EL(roots, 1, 0) = -b / (2 * a);
			VRL_MATRIX_EL(roots, 0, 1) = -sqrt(-D) / (2 * a);
			VRL_MATRIX_EL(roots, 1, 1) = sqrt(-D) / (2 * a);
		}

		return SUCCEED;
	}

	/* zero coefficients at the low end are zero roots; the rest is q(z) of degree m */
	for (h = 0; 0.0 == C(h); h++)
	{
		VRL_MATRIX_EL(roots, h, 0) = 0.0;
		VRL_MATRIX_EL(roots, h, 1) = 0.0;
	}

	const int m = degree - h;

	if (0 == m)
		return SUCCEED;

	// The start circles grow from radius, taken from the ratios to the lowest coefficient, to
	// upper, taken from the ratios to the highest. For z^3 - 6z^2 + 11z - 6 they run from 6/11,
	// about 0.55, and double while not above 11. Since radius starts at or below 1 and upper at or
	// above 1, the first pass always sets the points.
	double radius = 1.0, upper = 1.0;

	for (int l = h + 1; l <= degree; l++)
		radius = std::max(radius, fabs(C(l) / C(h)));

	radius = 1.0 / radius;

	for (int l = h; l < degree; l++)
		upper = std::max(upper, fabs(C(l) / C(degree)));

	std::vector<complex_t> z(m), correction(m);
	bool converged = false, fixed = false;

	for (int iteration = 0; iteration < VRL_ROOT_MAX_ITERATIONS && !converged; iteration++)
	{
		double max_correction = 0.0;

		if (!fixed)
		{
			// No circle gave acceptable corrections, so the iteration goes on from the points of
			// the last one.
			if (upper < radius)
			{
				fixed = true;
			}
			else
			{
				for (int j = 0; j < m; j++)
				{
					// The quarter step keeps the points from lying symmetrically about the real
					// axis. With real coefficients, symmetric points would stay symmetric through
					// the iteration and could not reach an arbitrary mix of real and complex
					// roots. For m = 3 the angles are 30, 150 and 270 degrees.
					double angle = (j + 0.25) * 2 * M_PI / m, s, c;

					sincos(angle, &s, &c);
					z[j] = complex_t(radius * c, radius * s);
				}

				radius *= 2;
			}
		}

		converged = true;

		for (int j = 0; j < m; j++)
		{
			// The Weierstrass correction of root j is q(z_j) divided by the leading coefficient
			// times the product of the distances to the other estimates. All corrections come from
			// the same set of estimates, so they are stored and applied after the loop.
			complex_t denominator = C(degree), value = 0.0;

			for (int l = 0; l < m; l++)
			{
				if (l != j)
					denominator *= z[j] - z[l];
			}

			for (int l = degree; l >= h; l--)
				value = value * z[j] + C(l);

			if (fabs(value.real()) + fabs(value.imag()) >= VRL_ROOT_TOLERANCE)
				converged = false;

			// The denominator is zero when two estimates coincide; that estimate then stays put
			// for this pass.
			correction[j] = complex_t(0.0) == denominator ? complex_t(0.0) : value / denominator;
			max_correction = std::max(max_correction, std::norm(correction[j]));
		}

		// The norm is the squared length, hence the squared radius. A first correction longer than
		// the already doubled radius means a poor start, and the next pass tries the larger circle
		// instead; once a circle is accepted, corrections are applied whatever their size.
		if (max_correction <= radius * radius || fixed)
		{
			for (int j = 0; j < m; j++)
				z[j] -= correction[j];

			fixed = true;
		}
	}

#undef C

	if (!converged)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "polynomial root finding problem is ill-defined");
		return FAIL;
	}

	// The first h rows already hold the zero roots.
	for (int j = 0; j < m; j++)
	{
		VRL_MATRIX_EL(roots, h + j, 0) = z[j].real();
		VRL_MATRIX_EL(roots, h + j, 1) = z[j].imag();
	}

	return SUCCEED;
}

/* ---------------------------------------------------------------------------------------
 * forecast and time left
 * ------------------------------------------------------------------------------------- */

static double clamp_result(double result)
{
	// NaN compares false with both limits and would pass through them, so it is tested first.
	// Infinities are cut to the limits.
	if (std::isnan(result))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "numerical error");
		return VRL_MATH_ERROR;
	}

	if (VRL_MATH_LIMIT < result)
		return VRL_MATH_LIMIT;

	if (-VRL_MATH_LIMIT > result)
		return -VRL_MATH_LIMIT;

	return result;
}

/* the extremes of a fitted polynomial over [now, now + time]: the ends and every root of
 * the derivative inside the interval */
static int polynomial_extremes(const vrl_matrix_t *c, double now, double time, double *lo, double *hi)
{
	double y_now = polynomial_value(c, now), y_end = polynomial_value(c, now + time);
	bool constant = true;

	*lo = std::min(y_now, y_end);
	*hi = std::max(y_now, y_end);

	matrix_ptr derivative = new_matrix(), roots = new_matrix();

	if (1 == c->rows)
	{
		// The derivative of a constant would have no rows, which vrl_matrix_alloc refuses, so it
		// is kept as the single coefficient 0.
		vrl_matrix_alloc(derivative.get(), 1, 1);
		derivative->elements[0] = 0.0;
	}
	else
	{
		vrl_matrix_alloc(derivative.get(), c->rows - 1, 1);

		for (int i = 1; i < c->rows; i++)
			VRL_MATRIX_EL(derivative, i - 1, 0) = i * VRL_MATRIX_EL(c, i, 0);
	}

	for (int i = 0; i < derivative->rows; i++)
	{
		if (0.0 != VRL_MATRIX_EL(derivative, i, 0))
			constant = false;
	}

	/* a constant curve has no extremes inside the interval */
	if (constant)
		return SUCCEED;

	// The derivative is not zero here, as vrl_polynomial_roots requires. For 4 - 4t + t^2 from now
	// = 1 over time = 3 the ends give 1 and 4, the derivative -4 + 2t has the root 2, and the
	// value 0 there becomes the minimum.
	if (SUCCEED != vrl_polynomial_roots(derivative.get(), roots.get()))
		return FAIL;

	for (int i = 0; i < roots->rows; i++)
	{
		double r = VRL_MATRIX_EL(roots, i, 0), u;

		if (now > r || r > now + time)
			continue;

		// The imaginary part need not be checked: the real part of a complex root is still a time
		// inside the interval, and the curve's value there cannot lie beyond its true extremes.
		u = polynomial_value(c, r);

		if (u < *lo)
			*lo = u;
		else
			*hi = std::max(*hi, u);
	}

	return SUCCEED;
}

static int forecast_with_curve(const vrl_matrix_t *c, double now, double time, vrl_fit_t fit, vrl_mode_t mode,
		double *result)
{
	double y_now, y_end;

	if (VRL_MODE_VALUE == mode)
		return vrl_calculate_value(c, fit, now + time, result);

	// At a single moment the extremes and the mean are all the value itself. Leaving here also
	// keeps the averages below from dividing by zero.
	if (0.0 == time)
	{
		if (VRL_MODE_DELTA == mode)
		{
			*result = 0.0;
			return SUCCEED;
		}

		return vrl_calculate_value(c, fit, now, result);
	}

	if (VRL_FIT_POLYNOMIAL == fit)
	{
		if (VRL_MODE_AVG == mode)
		{
			// The mean is the integral over the interval divided by its length. For 2t from now =
			// 1 over time = 2 the antiderivative is t^2, and (9 - 1) / 2 = 4.
			matrix_ptr integral = new_matrix();

			vrl_matrix_alloc(integral.get(), c->rows + 1, 1);
			VRL_MATRIX_EL(integral, 0, 0) = 0.0;

			for (int i = 0; i < c->rows; i++)
				VRL_MATRIX_EL(integral, i + 1, 0) = VRL_MATRIX_EL(c, i, 0) / (i + 1);

			*result = (polynomial_value(integral.get(), now + time) - polynomial_value(integral.get(), now)) /
					time;
			return SUCCEED;
		}

		double lo, hi;

		// The failed root search is passed on as an error value with SUCCEED, so SUCCEED alone
		// does not mean that the result lies on the curve.
		if (SUCCEED != polynomial_extremes(c, now, time, &lo, &hi))
		{
			*result = VRL_MATH_ERROR;
			return SUCCEED;
		}

		*result = VRL_MODE_MAX == mode ? hi : VRL_MODE_MIN == mode ? lo : hi - lo;
		return SUCCEED;
	}

	// The remaining curves only rise, only fall or stay flat for positive times, so their extremes
	// are at the ends of the interval.
	if (SUCCEED != vrl_calculate_value(c, fit, now, &y_now) ||
			SUCCEED != vrl_calculate_value(c, fit, now + time, &y_end))
	{
		return FAIL;
	}

	double a = VRL_MATRIX_EL(c, 0, 0), b = VRL_MATRIX_EL(c, 1, 0);

	switch (mode)
	{
		case VRL_MODE_MAX:
			*result = std::max(y_now, y_end);
			break;
		case VRL_MODE_MIN:
			*result = std::min(y_now, y_end);
			break;
		case VRL_MODE_DELTA:
			*result = fabs(y_now - y_end);
			break;
		case VRL_MODE_AVG:
			switch (fit)
			{
				// For a straight line the mean of the two ends is exactly the mean of the curve.
				case VRL_FIT_LINEAR:
					*result = (y_now + y_end) / 2;
					break;
				case VRL_FIT_EXPONENTIAL:
					/* (y_end - y_now) / time / b, written without the cancellation
					 * that ruins it for a nearly flat curve; a flat one is its own
					 * mean */
					*result = 0.0 == b ? y_now : y_now * expm1(b * time) / (b * time);
					break;
				// The mean of a + b * log(t), expressed through the value at the end of the
				// interval; log1p keeps its precision when time is small against now.
				case VRL_FIT_LOGARITHMIC:
					*result = (log1p(time / now) * now / time - 1) * b + y_end;
					break;
				case VRL_FIT_POWER:
					/* ((now + time) * y_end - now * y_now) / time / (b + 1), written so
					 * that it stays exact as b approaches -1 (data proportional to
					 * 1/t gives a b a rounding error away from -1) */
					if (-1.0 != b)
					{
						// With a = 0 and b = 1 the curve is x = t; from now = 1 over time = 2, s
						// is 2 and the result is (8 - 0) / 2 / 2 = 2, the mean of 1 and 3.
						double s = b + 1;

						*result = exp(a) * (expm1(s * log(now + time)) - expm1(s * log(now))) / s /
								time;
					}
					else
						*result = exp(a) * log1p(time / now) / time;
					break;
				default:
					THIS_SHOULD_NEVER_HAPPEN;
					return FAIL;
			}
			break;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
			return FAIL;
	}

	return SUCCEED;
}

double vrl_forecast(const double *t, const double *x, int n, double now, double time, vrl_fit_t fit,
		unsigned int k, vrl_mode_t mode)
{
	double result;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __func__);

	if (VRL_MODE_VALUE > mode || VRL_MODE_AVG < mode || 0 >= n)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return VRL_MATH_ERROR;
	}

	// One value determines no curve, so it is taken as constant: there is no change, and the other
	// modes give the value itself.
	if (1 == n)
	{
		result = VRL_MODE_DELTA == mode ? 0.0 : x[0];
		goto out;
	}

	{
		// The block ends the life of the matrix before the label. Without it the goto above would
		// jump over its initialisation, which C++ does not allow.
		matrix_ptr coefficients = new_matrix();

		if (SUCCEED != vrl_regression(t, x, n, fit, k, coefficients.get()))
		{
			result = VRL_MATH_ERROR;
			goto out;
		}

		vrl_log_expression(now, fit, k, coefficients.get());

		if (SUCCEED != forecast_with_curve(coefficients.get(), now, time, fit, mode, &result))
		{
			result = VRL_MATH_ERROR;
			goto out;
		}
	}

	result = clamp_result(result);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() result:" VRL_FS_DBL, __func__, result);

	return result;
}

static int timeleft_with_curve(const vrl_matrix_t *c, double now, double threshold, vrl_fit_t fit, double *result)
{
	// A polynomial fit may have been cut down to a single coefficient, so the second row is read
	// only if it exists.
	double a = VRL_MATRIX_EL(c, 0, 0), b = 2 <= c->rows ? VRL_MATRIX_EL(c, 1, 0) : 0.0;

	switch (fit)
	{
		// Solves the curve for the time of the threshold and subtracts now. With a = 10, b = 2,
		// threshold = 50 and now = 15 this is 40 / 2 - 15 = 5. A flat line gives an infinity,
		// which vrl_timeleft turns into the limit.
		case VRL_FIT_LINEAR:
			*result = (threshold - a) / b - now;
			return SUCCEED;
		case VRL_FIT_EXPONENTIAL:
			*result = (log(threshold) - a) / b - now;
			return SUCCEED;
		case VRL_FIT_LOGARITHMIC:
			*result = exp((threshold - a) / b) - now;
			return SUCCEED;
		case VRL_FIT_POWER:
			*result = exp((log(threshold) - a) / b) - now;
			return SUCCEED;
		case VRL_FIT_POLYNOMIAL:
			break;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
			return FAIL;
	}

	matrix_ptr shifted = new_matrix(), roots = new_matrix();
	double crossing = 0.0;
	bool found = false;

	vrl_matrix_copy(shifted.get(), c);
	// The roots of the curve minus the threshold are the crossings. This cannot be the zero
	// polynomial, because vrl_timeleft has already returned for a curve that equals the threshold
	// now.
	VRL_MATRIX_EL(shifted, 0, 0) -= threshold;

	if (SUCCEED != vrl_polynomial_roots(shifted.get(), roots.get()))
		return FAIL;

	for (int i = 0; i < roots->rows; i++)
	{
		double r = VRL_MATRIX_EL(roots, i, 0);

		// Keeps the earliest crossing after now: with crossings at 3 and 7 and now = 5 the answer
		// is 7 - 5 = 2.
		if (r <= now || (found && r >= crossing))
			continue;

		/* the real part of a complex root is no crossing */
		if (VRL_ROOT_TOLERANCE <= fabs(polynomial_value(shifted.get(), r)))
			continue;

		crossing = r;
		found = true;
	}

	*result = found ? crossing - now : VRL_MATH_LIMIT;

	return SUCCEED;
}

double vrl_timeleft(const double *t, const double *x, int n, double now, double threshold, vrl_fit_t fit,
		unsigned int k)
{
	double result, value;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __func__);

	if (0 >= n)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return VRL_MATH_ERROR;
	}

	// A single value is taken as constant: the threshold is either met now or never reached.
	if (1 == n)
	{
		result = x[0] == threshold ? 0.0 : VRL_MATH_LIMIT;
		goto out;
	}

	{
		matrix_ptr coefficients = new_matrix();

		if (SUCCEED != vrl_regression(t, x, n, fit, k, coefficients.get()))
		{
			result = VRL_MATH_ERROR;
			goto out;
		}

		vrl_log_expression(now, fit, k, coefficients.get());

		if (SUCCEED != vrl_calculate_value(coefficients.get(), fit, now, &value))
		{
			result = VRL_MATH_ERROR;
			goto out;
		}

		// Must come before the search for crossings, which for polynomials skips a root at now
		// itself and would report a later crossing or none.
		if (value == threshold)
		{
			result = 0.0;
			goto out;
		}

		if (SUCCEED != timeleft_with_curve(coefficients.get(), now, threshold, fit, &result))
		{
			result = VRL_MATH_ERROR;
			goto out;
		}
	}

	// NaN is tested first because the range test below is false for it. A negative time is a
	// crossing in the past and counts as never reached: with a = 10, b = 2, threshold = 30 and now
	// = 15 the result -5 becomes VRL_MATH_LIMIT.
	if (std::isnan(result))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "numerical error");
		result = VRL_MATH_ERROR;
	}
	else if (0.0 > result || VRL_MATH_LIMIT < result)
		result = VRL_MATH_LIMIT;
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() result:" VRL_FS_DBL, __func__, result);

	return result;
}
