// Trend prediction: fit and mode words, the least-squares fits, forecast and time left
// checked against hand-computed cases and against references computed independently by
// prediction_reference.py (exact rational least squares, sampling, numerical integration),
// and the polynomial root finder checked by rebuilding the polynomial from its roots.
#include "common/common.h"
#include "events/prediction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct matrix
{
	vrl_matrix_t *m;
	matrix() { vrl_matrix_struct_alloc(&m); }
	~matrix() { vrl_matrix_free(m); }
	vrl_matrix_t *operator->() { return m; }
	double at(int i, int j) const { return VRL_MATRIX_EL(m, i, j); }
};

void column(vrl_matrix_t *m, const std::vector<double> &c)
{
	ASSERT_EQ(SUCCEED, vrl_matrix_alloc(m, (int)c.size(), 1));
	for (size_t i = 0; i < c.size(); i++)
		m->elements[i] = c[i];
}

/* debug log lines written while body runs */
template <typename F> std::string debug_log(F body)
{
	int saved = vrl_log_level;

	vrl_log_level = VRL_LOG_LEVEL_DEBUG;
	testing::internal::CaptureStderr();
	body();
	std::string out = testing::internal::GetCapturedStderr();
	vrl_log_level = saved;

	return out;
}

bool near(double expected, double actual, double rel)
{
	return fabs(expected - actual) <= rel * std::max(1.0, fabs(expected));
}

const vrl_mode_t all_modes[] = {VRL_MODE_VALUE, VRL_MODE_MAX, VRL_MODE_MIN, VRL_MODE_DELTA, VRL_MODE_AVG};
} // namespace

TEST(prediction, fit_and_mode_words)
{
	struct
	{
		const char *text;
		int ret;
		vrl_fit_t fit;
		unsigned int k;
		const char *error;
	} fits[] = {
		{"", SUCCEED, VRL_FIT_LINEAR, 0, nullptr},
		{"linear", SUCCEED, VRL_FIT_LINEAR, 0, nullptr},
		{"polynomial1", SUCCEED, VRL_FIT_POLYNOMIAL, 1, nullptr},
		{"polynomial3", SUCCEED, VRL_FIT_POLYNOMIAL, 3, nullptr},
		{"polynomial6", SUCCEED, VRL_FIT_POLYNOMIAL, 6, nullptr},
		{"exponential", SUCCEED, VRL_FIT_EXPONENTIAL, 0, nullptr},
		{"logarithmic", SUCCEED, VRL_FIT_LOGARITHMIC, 0, nullptr},
		{"power", SUCCEED, VRL_FIT_POWER, 0, nullptr},
		{"polynomial", FAIL, VRL_FIT_POLYNOMIAL, 0, "polynomial degree is invalid"},
		{"polynomial0", FAIL, VRL_FIT_POLYNOMIAL, 0, "polynomial degree is invalid"},
		{"polynomial7", FAIL, VRL_FIT_POLYNOMIAL, 0, "polynomial degree is invalid"},
		{"polynomial3x", FAIL, VRL_FIT_POLYNOMIAL, 0, "polynomial degree is invalid"},
		{"Linear", FAIL, VRL_FIT_LINEAR, 0, "invalid 'fit' parameter"},
		{"linear ", FAIL, VRL_FIT_LINEAR, 0, "invalid 'fit' parameter"},
		{"exp", FAIL, VRL_FIT_LINEAR, 0, "invalid 'fit' parameter"},
	};

	for (const auto &c : fits)
	{
		vrl_fit_t fit = VRL_FIT_INVALID;
		unsigned int k = 99;
		char *error = vrl_strdup(nullptr, "earlier error");

		SCOPED_TRACE(std::string("fit text: '") + c.text + "'");
		ASSERT_EQ(c.ret, vrl_fit_code(c.text, &fit, &k, &error));

		if (SUCCEED == c.ret)
		{
			EXPECT_EQ(c.fit, fit);
			EXPECT_EQ(c.k, k);
			EXPECT_STREQ("earlier error", error);
		}
		else
			EXPECT_STREQ(c.error, error);

		vrl_free(error);
	}

	struct
	{
		const char *text;
		int ret;
		vrl_mode_t mode;
	} modes[] = {
		{"", SUCCEED, VRL_MODE_VALUE},	{"value", SUCCEED, VRL_MODE_VALUE}, {"max", SUCCEED, VRL_MODE_MAX},
		{"min", SUCCEED, VRL_MODE_MIN},	{"delta", SUCCEED, VRL_MODE_DELTA}, {"avg", SUCCEED, VRL_MODE_AVG},
		{"Avg", FAIL, VRL_MODE_INVALID}, {"average", FAIL, VRL_MODE_INVALID},
	};

	for (const auto &c : modes)
	{
		vrl_mode_t mode = VRL_MODE_AVG; /* the slot's earlier content must not matter */
		char *error = nullptr;

		SCOPED_TRACE(std::string("mode text: '") + c.text + "'");
		ASSERT_EQ(c.ret, vrl_mode_code(c.text, &mode, &error));

		if (SUCCEED == c.ret)
			EXPECT_EQ(c.mode, mode);
		else
			EXPECT_STREQ("invalid 'mode' parameter", error);

		vrl_free(error);
	}
}

TEST(prediction, matrices)
{
	matrix a, b, r;

	/* [1 2 3; 4 5 6] x [1; 0; -1] = [-2; -2] */
	ASSERT_EQ(SUCCEED, vrl_matrix_alloc(a.m, 2, 3));
	for (int i = 0; i < 6; i++)
		a->elements[i] = i + 1;
	column(b.m, {1, 0, -1});
	ASSERT_EQ(SUCCEED, vrl_matrix_mult(a.m, b.m, r.m));
	ASSERT_EQ(2, r->rows);
	ASSERT_EQ(1, r->columns);
	EXPECT_EQ(-2, r.at(0, 0));
	EXPECT_EQ(-2, r.at(1, 0));

	/* sizes that do not fit and empty sizes are programming errors */
	testing::internal::CaptureStderr();
	EXPECT_EQ(FAIL, vrl_matrix_mult(b.m, b.m, r.m));
	EXPECT_EQ(FAIL, vrl_matrix_alloc(r.m, 0, 1));
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(std::string::npos, err.find("Something impossible has just happened."));

	vrl_matrix_swap_rows(a.m, 0, 1);
	EXPECT_EQ(4, a.at(0, 0));
	EXPECT_EQ(3, a.at(1, 2));
	vrl_matrix_add_rows_with_factor(a.m, 0, 1, -4);
	EXPECT_EQ(0, a.at(0, 0));
	EXPECT_EQ(-3, a.at(0, 1));
	EXPECT_EQ(-6, a.at(0, 2));

	matrix copy;
	ASSERT_EQ(SUCCEED, vrl_matrix_copy(copy.m, a.m));
	EXPECT_EQ(0, memcmp(copy->elements, a->elements, 6 * sizeof(double)));

	vrl_matrix_free(nullptr);
}

/* the cases worked out by hand */
TEST(prediction, hand_computed)
{
	const double t[] = {1, 2, 3}, x[] = {1, 2, 3};

	EXPECT_DOUBLE_EQ(5, vrl_forecast(t, x, 3, 2, 3, VRL_FIT_LINEAR, 0, VRL_MODE_VALUE));
	EXPECT_DOUBLE_EQ(2, vrl_timeleft(t, x, 3, 3, 5, VRL_FIT_LINEAR, 0));
	/* line x = t over [2, 5]: max 5, min 2, delta 3, mean 3.5 */
	EXPECT_DOUBLE_EQ(5, vrl_forecast(t, x, 3, 2, 3, VRL_FIT_LINEAR, 0, VRL_MODE_MAX));
	EXPECT_DOUBLE_EQ(2, vrl_forecast(t, x, 3, 2, 3, VRL_FIT_LINEAR, 0, VRL_MODE_MIN));
	EXPECT_DOUBLE_EQ(3, vrl_forecast(t, x, 3, 2, 3, VRL_FIT_LINEAR, 0, VRL_MODE_DELTA));
	EXPECT_DOUBLE_EQ(3.5, vrl_forecast(t, x, 3, 2, 3, VRL_FIT_LINEAR, 0, VRL_MODE_AVG));
	/* time 0: the value at now, and no change */
	EXPECT_DOUBLE_EQ(2, vrl_forecast(t, x, 3, 2, 0, VRL_FIT_LINEAR, 0, VRL_MODE_AVG));
	EXPECT_DOUBLE_EQ(0, vrl_forecast(t, x, 3, 2, 0, VRL_FIT_LINEAR, 0, VRL_MODE_DELTA));
	/* the threshold is the value now */
	EXPECT_DOUBLE_EQ(0, vrl_timeleft(t, x, 3, 3, 3, VRL_FIT_LINEAR, 0));
	/* the line rises away from a threshold below it */
	EXPECT_DOUBLE_EQ(VRL_MATH_LIMIT, vrl_timeleft(t, x, 3, 3, 0, VRL_FIT_LINEAR, 0));

	/* one value: no regression */
	const double t1[] = {5}, x1[] = {42};
	EXPECT_EQ(42, vrl_forecast(t1, x1, 1, 10, 100, VRL_FIT_LINEAR, 0, VRL_MODE_VALUE));
	EXPECT_EQ(42, vrl_forecast(t1, x1, 1, 10, 100, VRL_FIT_POLYNOMIAL, 3, VRL_MODE_AVG));
	EXPECT_EQ(42, vrl_forecast(t1, x1, 1, 10, 100, VRL_FIT_EXPONENTIAL, 0, VRL_MODE_MAX));
	EXPECT_EQ(0, vrl_forecast(t1, x1, 1, 10, 100, VRL_FIT_LINEAR, 0, VRL_MODE_DELTA));
	EXPECT_EQ(0, vrl_timeleft(t1, x1, 1, 10, 42, VRL_FIT_LINEAR, 0));
	EXPECT_EQ(VRL_MATH_LIMIT, vrl_timeleft(t1, x1, 1, 10, 43, VRL_FIT_LINEAR, 0));

	/* exact curves: x = 2 e^(0.5 t), x = 3 + 2 log t, x = 4 t^2 */
	std::vector<double> tt, xe, xl, xp;
	for (int i = 1; i <= 6; i++)
	{
		tt.push_back(i);
		xe.push_back(2 * exp(0.5 * i));
		xl.push_back(3 + 2 * log(i));
		xp.push_back(4.0 * i * i);
	}

	EXPECT_NEAR(2 * exp(0.5 * 10), vrl_forecast(tt.data(), xe.data(), 6, 6, 4, VRL_FIT_EXPONENTIAL, 0,
			VRL_MODE_VALUE), 1e-9 * 2 * exp(5));
	EXPECT_NEAR(2 * log(100.0), vrl_timeleft(tt.data(), xe.data(), 6, 0.5, 200, VRL_FIT_EXPONENTIAL, 0) + 0.5,
			1e-9);
	/* mean of 2 e^(t/2) over [6, 10] = 4 (e^5 - e^3) / 4 */
	EXPECT_NEAR(exp(5) - exp(3), vrl_forecast(tt.data(), xe.data(), 6, 6, 4, VRL_FIT_EXPONENTIAL, 0,
			VRL_MODE_AVG), 1e-9 * exp(5));
	EXPECT_NEAR(3 + 2 * log(20.0), vrl_forecast(tt.data(), xl.data(), 6, 10, 10, VRL_FIT_LOGARITHMIC, 0,
			VRL_MODE_VALUE), 1e-9);
	/* 3 + 2 log t = 9 at t = e^3 */
	EXPECT_NEAR(exp(3) - 6, vrl_timeleft(tt.data(), xl.data(), 6, 6, 9, VRL_FIT_LOGARITHMIC, 0), 1e-9);
	/* mean of 4 t^2 over [0.5, 3.5] = 4 (3.5^3 - 0.5^3) / 3 / 3 */
	EXPECT_NEAR(4 * (pow(3.5, 3) - pow(0.5, 3)) / 9, vrl_forecast(tt.data(), xp.data(), 6, 0.5, 3,
			VRL_FIT_POWER, 0, VRL_MODE_AVG), 1e-9);
	EXPECT_NEAR(10 - 6, vrl_timeleft(tt.data(), xp.data(), 6, 6, 400, VRL_FIT_POWER, 0), 1e-9);

	/* x = 4 / t: the fitted exponent is -1 up to rounding, the mean over [8, 18] is
	 * 4 log(18 / 8) / 10; and just beside it, x = 4 t^(-1 -+ 1e-7) */
	std::vector<double> ti, xi, xa, xb;
	for (int i = 0; i < 20; i++)
	{
		ti.push_back(1 + i * 0.37);
		xi.push_back(4 / ti.back());
		xa.push_back(4 * pow(ti.back(), -1 - 1e-7));
		xb.push_back(4 * pow(ti.back(), -1 + 1e-7));
	}
	const double inverse_mean = 4 * log(18.0 / 8) / 10;
	EXPECT_NEAR(inverse_mean, vrl_forecast(ti.data(), xi.data(), 20, 8, 10, VRL_FIT_POWER, 0, VRL_MODE_AVG), 1e-9);
	EXPECT_NEAR(inverse_mean, vrl_forecast(ti.data(), xa.data(), 20, 8, 10, VRL_FIT_POWER, 0, VRL_MODE_AVG), 1e-6);
	EXPECT_NEAR(inverse_mean, vrl_forecast(ti.data(), xb.data(), 20, 8, 10, VRL_FIT_POWER, 0, VRL_MODE_AVG), 1e-6);

	/* a parabola x = (t - 2)^2 + 1 from now 1 over 3 seconds: minimum 1 at t = 2, maximum 5 */
	std::vector<double> tq, xq;
	for (int i = 1; i <= 5; i++)
	{
		tq.push_back(i * 0.5);
		xq.push_back((i * 0.5 - 2) * (i * 0.5 - 2) + 1);
	}
	EXPECT_NEAR(5, vrl_forecast(tq.data(), xq.data(), 5, 1, 3, VRL_FIT_POLYNOMIAL, 2, VRL_MODE_MAX), 1e-9);
	EXPECT_NEAR(1, vrl_forecast(tq.data(), xq.data(), 5, 1, 3, VRL_FIT_POLYNOMIAL, 2, VRL_MODE_MIN), 1e-9);
	EXPECT_NEAR(4, vrl_forecast(tq.data(), xq.data(), 5, 1, 3, VRL_FIT_POLYNOMIAL, 2, VRL_MODE_DELTA), 1e-9);
	/* mean of (t-2)^2 + 1 over [1, 4] = ((2^3 - (-1)^3) / 3) / 3 + 1 = 2 */
	EXPECT_NEAR(2, vrl_forecast(tq.data(), xq.data(), 5, 1, 3, VRL_FIT_POLYNOMIAL, 2, VRL_MODE_AVG), 1e-9);
	/* (t-2)^2 + 1 = 10 at t = 5 */
	EXPECT_NEAR(5 - 2.5, vrl_timeleft(tq.data(), xq.data(), 5, 2.5, 10, VRL_FIT_POLYNOMIAL, 2), 1e-9);
	/* both crossings of 2 (t = 1 and t = 3) lie before now 3.5 */
	EXPECT_EQ(VRL_MATH_LIMIT, vrl_timeleft(tq.data(), xq.data(), 5, 3.5, 2, VRL_FIT_POLYNOMIAL, 2));
	/* never as low as 0: complex roots only */
	EXPECT_EQ(VRL_MATH_LIMIT, vrl_timeleft(tq.data(), xq.data(), 5, 0.5, 0, VRL_FIT_POLYNOMIAL, 2));
	/* a degree above what the values allow is lowered to n - 1: two values give a line */
	/* through (0.5, 3.25) and (1, 2): -0.5 at t = 2 */
	EXPECT_NEAR(-0.5, vrl_forecast(tq.data(), xq.data(), 2, 1, 1, VRL_FIT_POLYNOMIAL, 6, VRL_MODE_VALUE), 1e-9);
}

TEST(prediction, limits_and_statistical_failures)
{
	const double t[] = {1, 2, 3, 4}, zero[] = {1, 0, 2, 3}, neg[] = {1, -1, 2, 3};

	std::string log = debug_log([&] {
		EXPECT_EQ(VRL_MATH_ERROR, vrl_forecast(t, zero, 4, 4, 10, VRL_FIT_EXPONENTIAL, 0, VRL_MODE_VALUE));
		EXPECT_EQ(VRL_MATH_ERROR, vrl_timeleft(t, neg, 4, 4, 10, VRL_FIT_POWER, 0));
	});
	EXPECT_NE(std::string::npos, log.find("data contains negative or zero values"));

	/* the same moment twice: no line fits */
	const double same_t[] = {2, 2}, two[] = {1, 3};
	log = debug_log([&] {
		EXPECT_EQ(VRL_MATH_ERROR, vrl_forecast(same_t, two, 2, 3, 10, VRL_FIT_LINEAR, 0, VRL_MODE_VALUE));
		EXPECT_EQ(VRL_MATH_ERROR, vrl_forecast(same_t, two, 2, 3, 10, VRL_FIT_POLYNOMIAL, 1, VRL_MODE_VALUE));
	});
	EXPECT_NE(std::string::npos, log.find("matrix is singular"));

	/* results are bounded in both directions */
	const double up[] = {1, 10, 100, 1000};
	EXPECT_EQ(VRL_MATH_LIMIT, vrl_forecast(t, up, 4, 4, 1e6, VRL_FIT_EXPONENTIAL, 0, VRL_MODE_VALUE));
	const double down[] = {0, -1000, -2000, -3000};
	EXPECT_EQ(-VRL_MATH_LIMIT, vrl_forecast(t, down, 4, 4, 1e12, VRL_FIT_LINEAR, 0, VRL_MODE_VALUE));
	/* a crossing further away than the limit */
	const double slow[] = {0, 1e-9, 2e-9, 3e-9};
	EXPECT_EQ(VRL_MATH_LIMIT, vrl_timeleft(t, slow, 4, 4, 1e6, VRL_FIT_LINEAR, 0));
	/* a flat line never reaches another value */
	const double flat[] = {5, 5, 5, 5};
	EXPECT_EQ(VRL_MATH_LIMIT, vrl_timeleft(t, flat, 4, 4, 6, VRL_FIT_LINEAR, 0));

	/* the fitted curve is logged */
	const double t3[] = {1, 2, 3}, x3[] = {1, 2, 3};
	log = debug_log([&] { vrl_forecast(t3, x3, 3, 2, 3, VRL_FIT_LINEAR, 0, VRL_MODE_VALUE); });
	EXPECT_NE(std::string::npos, log.find("fitted expression is: x = (0.000000) + (1.000000) * (2.000000 + t)"))
			<< log;
	log = debug_log([&] { vrl_forecast(t3, x3, 3, 2, 3, VRL_FIT_POLYNOMIAL, 5, VRL_MODE_VALUE); });
	EXPECT_NE(std::string::npos, log.find("fitted expression is: x = (") ) << log;
	EXPECT_NE(std::string::npos, log.find(" * (2.000000 + t) ^ 2 + (")) << log;
	EXPECT_EQ(std::string::npos, log.find("^ 3")) << log; /* three values: degree 2 at most */
}

/* constant data: the flat curve is its own mean and extreme */
TEST(prediction, flat_curves)
{
	const double t[] = {1, 2, 3, 4}, x[] = {7, 7, 7, 7};

	for (vrl_mode_t mode : all_modes)
	{
		double expected = VRL_MODE_DELTA == mode ? 0 : 7;

		SCOPED_TRACE(mode);
		EXPECT_NEAR(expected, vrl_forecast(t, x, 4, 4, 100, VRL_FIT_EXPONENTIAL, 0, mode), 1e-9);
		EXPECT_NEAR(expected, vrl_forecast(t, x, 4, 4, 100, VRL_FIT_POLYNOMIAL, 1, mode), 1e-9);
		EXPECT_NEAR(expected, vrl_forecast(t, x, 4, 4, 100, VRL_FIT_POLYNOMIAL, 3, mode), 1e-6);
		EXPECT_NEAR(expected, vrl_forecast(t, x, 4, 4, 100, VRL_FIT_LINEAR, 0, mode), 1e-9);
	}

	/* nearly flat: the exponent is a rounding error, the mean still 7 */
	const double almost[] = {7, 7 + 1e-13, 7 + 3e-13, 7 + 2e-13};
	EXPECT_NEAR(7, vrl_forecast(t, almost, 4, 4, 100, VRL_FIT_EXPONENTIAL, 0, VRL_MODE_AVG), 1e-9);
}

namespace
{
/* the polynomial rebuilt from its roots: c_m * prod(z - root) */
std::vector<std::complex<double>> rebuild(const matrix &roots, double leading)
{
	std::vector<std::complex<double>> p = {leading};

	for (int i = 0; i < roots.m->rows; i++)
	{
		std::complex<double> r(roots.at(i, 0), roots.at(i, 1));
		std::vector<std::complex<double>> next(p.size() + 1, 0.0);

		for (size_t j = 0; j < p.size(); j++)
		{
			next[j + 1] += p[j];
			next[j] -= r * p[j];
		}
		p = next;
	}

	return p;
}
} // namespace

TEST(prediction, polynomial_roots)
{
	const std::vector<std::vector<double>> polynomials = {
		{-2, 1},		   /* z - 2 */
		{6, -5, 1},		   /* (z - 2)(z - 3) */
		{1, 0, 1},		   /* z^2 + 1 */
		{-6, 11, -6, 1},	   /* (z - 1)(z - 2)(z - 3) */
		{1, 0, 0, 0, 1},	   /* z^4 + 1 */
		{0, -6, 11, -6, 1},	   /* z (z - 1)(z - 2)(z - 3): a zero root first */
		{0, 0, 2, 3, 1},	   /* z^2 (z + 1)(z + 2) */
		{0, 0, 0, 5},		   /* 5 z^3 */
		{120, -274, 225, -85, 15, -1}, /* -(z - 1)...(z - 5) */
		{-1, 0.5, 3, -2, 0.25, 1, -0.75},
		{3, 0, 0, 0, 0},	   /* a constant with zero high coefficients */
	};

	for (const auto &c : polynomials)
	{
		matrix coefficients, roots;
		int degree = (int)c.size() - 1;

		while (0 < degree && 0 == c[degree])
			degree--;

		SCOPED_TRACE("degree " + std::to_string(degree) + ", c0 " + std::to_string(c[0]));
		column(coefficients.m, c);
		ASSERT_EQ(SUCCEED, vrl_polynomial_roots(coefficients.m, roots.m));
		ASSERT_EQ(degree, roots->rows);

		auto p = rebuild(roots, c[degree]);
		for (int i = 0; i <= degree; i++)
		{
			EXPECT_NEAR(c[i], p[i].real(), 1e-6) << "coefficient " << i;
			EXPECT_NEAR(0, p[i].imag(), 1e-6) << "coefficient " << i;
		}

		for (int i = 0; 0 == c[i] && i < degree; i++)
		{
			EXPECT_EQ(0, roots.at(i, 0));
			EXPECT_EQ(0, roots.at(i, 1));
		}
	}

	/* the zero polynomial has no finite set of roots */
	matrix zero, roots;
	column(zero.m, {0, 0, 0});
	testing::internal::CaptureStderr();
	EXPECT_EQ(FAIL, vrl_polynomial_roots(zero.m, roots.m));
	EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("Something impossible"));
}

/* fits of noisy data compared with the independent reference script */
TEST(prediction, against_reference)
{
	struct data_set
	{
		const char *fit;
		unsigned int k;
		double now, time, threshold;
		std::vector<double> t, x;
	};

	std::vector<data_set> sets;
	auto noise = [](int i) { return 0.05 * sin(i * 1.7) + 0.03 * cos(i * 0.3); };
	auto make = [&](const char *fit, unsigned k, double now, double time, double threshold, int n, double t0,
			double dt, auto f) {
		data_set s{fit, k, now, time, threshold, {}, {}};
		for (int i = 0; i < n; i++)
		{
			s.t.push_back(t0 + i * dt);
			s.x.push_back(f(t0 + i * dt, i));
		}
		sets.push_back(s);
	};

	make("linear", 0, 20, 30, 40, 20, 1, 1, [&](double t, int i) { return 2 + 0.5 * t + noise(i); });
	make("linear", 0, 20, 30, -40, 20, 1, 1, [&](double t, int i) { return 30 - 1.5 * t + noise(i); });
	make("exponential", 0, 10, 5, 50, 15, 0.5, 0.7, [&](double t, int i) { return 3 * exp(0.1 * t) * (1 + noise(i)); });
	make("logarithmic", 0, 50, 100, 12, 30, 1, 2, [&](double t, int i) { return 1 + 2 * log(t) + noise(i); });
	make("power", 0, 30, 60, 500, 25, 1, 1.1, [&](double t, int i) { return 2 * pow(t, 1.5) * (1 + noise(i)); });
	make("power", 0, 30, 60, 0.01, 25, 1, 1.1, [&](double t, int i) { return 5 * pow(t, -0.7) * (1 + noise(i)); });
	for (unsigned k = 1; k <= 6; k++)
	{
		make("polynomial", k, 5, 1.5, 3, 25, 0.2, 0.2, [&](double t, int i) {
			return 1 + sin(t) * 2 + 0.1 * t * t + noise(i);
		});
	}
	make("polynomial", 3, 3, 4, 10, 12, 0.5, 0.25, [&](double t, int i) {
		return (t - 1) * (t - 2.5) * (t - 3.5) + noise(i);
	});
	make("polynomial", 2, 1, 2, 100, 8, 0.1, 0.1, [&](double t, int i) { return 4 - (t - 1) * (t - 1) + noise(i); });
	/* the scale of real use: a minute-by-minute hour of history, an hour ahead */
	for (unsigned k = 1; k <= 6; k++)
	{
		make("polynomial", k, 3600, 3600, 80, 60, 1, 60, [&](double t, int i) {
			return 50 + 10 * sin(t / 1200) + 20 * noise(i);
		});
	}
	make("linear", 0, 3600, 86400, 1e6, 60, 1, 60, [&](double t, int i) { return 1e5 + 3.5 * t + 100 * noise(i); });
	make("exponential", 0, 3600, 3600, 1e6, 60, 1, 60, [&](double t, int i) { return 1e3 * exp(t / 3000) * (1 + noise(i)); });

	/* the reference script reads the data sets from a file on its standard input */
	char path[] = "/tmp/vrl-prediction-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_NE(-1, fd);
	close(fd);
	{
		std::ofstream in(path);
		in.precision(17);
		for (const auto &s : sets)
		{
			in << "case " << s.fit << " " << s.k << " " << s.now << " " << s.time << " " << s.threshold << " "
			   << s.t.size() << "\n";
			for (size_t i = 0; i < s.t.size(); i++)
				in << s.t[i] << " " << s.x[i] << "\n";
		}
	}

	std::string command = std::string("/usr/bin/python3 " VRL_SOURCE_DIR "/tests/unit/events/prediction_reference.py < ") +
			path;
	FILE *p = popen(command.c_str(), "r");
	ASSERT_NE(nullptr, p);
	std::string output;
	char buf[4096];
	while (nullptr != fgets(buf, sizeof(buf), p))
		output += buf;
	ASSERT_EQ(0, pclose(p)) << output;
	unlink(path);

	std::istringstream lines(output);
	std::string line;
	size_t index = 0;

	while (std::getline(lines, line))
	{
		ASSERT_LT(index, sets.size());
		const data_set &s = sets[index++];
		std::istringstream fields(line);
		std::vector<double> coefficients, results;
		std::string field;
		bool after = false;

		while (fields >> field)
		{
			if ("|" == field)
				after = true;
			else
				(after ? results : coefficients).push_back(std::stod(field));
		}

		SCOPED_TRACE(std::string("fit ") + s.fit + " k " + std::to_string(s.k));
		ASSERT_EQ(6u, results.size());

		vrl_fit_t fit;
		unsigned int k;
		char *error = nullptr;
		ASSERT_EQ(SUCCEED, vrl_fit_code(0 == strcmp(s.fit, "polynomial") ? ("polynomial" + std::to_string(s.k)).c_str() :
				s.fit, &fit, &k, &error));

		/* high degrees through the normal equations lose digits: compare with the
		 * precision they can have */
		double rel = 3 < k ? 1e-4 : 1e-7;

		matrix c;
		ASSERT_EQ(SUCCEED, vrl_regression(s.t.data(), s.x.data(), (int)s.t.size(), fit, k, c.m));
		ASSERT_EQ((int)coefficients.size(), c->rows);
		for (int i = 0; i < c->rows; i++)
			EXPECT_TRUE(near(coefficients[i], c.at(i, 0), rel * 10)) << "coefficient " << i << ": "
									       << coefficients[i] << " vs " << c.at(i, 0);

		for (vrl_mode_t mode : all_modes)
		{
			double got = vrl_forecast(s.t.data(), s.x.data(), (int)s.t.size(), s.now, s.time, fit, k, mode);
			/* sampling and integration of the reference are precise to about 1e-8 */
			EXPECT_TRUE(near(results[mode], got, std::max(rel, 1e-7)))
					<< "mode " << mode << ": " << results[mode] << " vs " << got;
		}

		double left = vrl_timeleft(s.t.data(), s.x.data(), (int)s.t.size(), s.now, s.threshold, fit, k);
		EXPECT_TRUE(near(results[5], left, std::max(rel, 1e-7))) << "time left: " << results[5] << " vs " << left;
	}

	EXPECT_EQ(sets.size(), index);
}
