// Expression evaluator throughput: 1,000,000 trigger expressions of typical shape, as they
// look after their function references were replaced by values ("12.5>10 and 3<5", with
// suffixes, parentheses and not), evaluated with evaluate(); the same comparisons compiled
// as native C++ over the same numbers are the floor.  Prints both rates and their ratio,
// and the rate of native code that also converts the numbers from text.
#include "common/common.h"
#include "common/values.h"
#include "events/expression.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace
{
const int EXPRESSIONS = 1000000;
const int SHAPES = 5;
const int ROUNDS = 5;
const double TOL = VRL_EVALUATE_TOLERANCE;

struct sample
{
	int shape;
	double v[6];
	std::string text;
	std::string numbers[6]; /* the substituted value texts, for the parsing baseline */
};

uint64_t lcg_state = 0x9e3779b97f4a7c15ULL;

uint64_t next_random()
{
	lcg_state = lcg_state * 6364136223846793005ULL + 1442695040888963407ULL;
	return lcg_state >> 33;
}

/* a value as a trigger function would give it: 0 to 4 decimals, trailing zeros gone */
std::string random_value()
{
	char buf[64];
	int decimals = (int)(next_random() % 5);
	double v = (double)(next_random() % 100000) / 100.0;

	vrl_snprintf(buf, sizeof(buf), "%.*f", decimals, v);
	del_zeroes(buf);

	return buf;
}

sample make_sample(int i)
{
	sample s;
	char buf[512];

	s.shape = i % SHAPES;

	for (int j = 0; j < 6; j++)
	{
		s.numbers[j] = random_value();
		s.v[j] = strtod(s.numbers[j].c_str(), nullptr);
	}

	/* divisors are never zero */
	if (0 == s.v[2])
	{
		s.numbers[2] = "1";
		s.v[2] = 1;
	}

	const std::string *n = s.numbers;

	switch (s.shape)
	{
		case 0:
			vrl_snprintf(buf, sizeof(buf), "%s>%s and %s<%s", n[0].c_str(), n[1].c_str(), n[2].c_str(),
					n[3].c_str());
			break;
		case 1:
			vrl_snprintf(buf, sizeof(buf), "(%s>%sK or %s<%s) and not %s", n[0].c_str(), n[1].c_str(),
					n[2].c_str(), n[3].c_str(), n[4].c_str());
			break;
		case 2:
			vrl_snprintf(buf, sizeof(buf), "%s+%s>%sh and %s<>%s", n[0].c_str(), n[1].c_str(), n[2].c_str(),
					n[3].c_str(), n[4].c_str());
			break;
		case 3:
			vrl_snprintf(buf, sizeof(buf), "(%s-%s)/%s>=%s or %s=%s", n[0].c_str(), n[1].c_str(),
					n[2].c_str(), n[3].c_str(), n[4].c_str(), n[5].c_str());
			break;
		default:
			vrl_snprintf(buf, sizeof(buf), "not (%s<%sM) and (%s>%s or -%s<%s)", n[0].c_str(),
					n[1].c_str(), n[2].c_str(), n[3].c_str(), n[4].c_str(), n[5].c_str());
			break;
	}

	s.text = buf;

	return s;
}

inline bool is_zero(double a)
{
	return fabs(a) < TOL;
}

inline bool equal(double a, double b)
{
	return fabs(a - b) < TOL;
}

/* the same comparisons as native code; & and | keep the evaluation of both sides */
__attribute__((noinline)) double native(int shape, const double *v)
{
	switch (shape)
	{
		case 0:
			return (v[0] >= v[1] + TOL) & (v[2] <= v[3] - TOL);
		case 1:
			return ((v[0] >= v[1] * 1024 + TOL) | (v[2] <= v[3] - TOL)) & is_zero(v[4]);
		case 2:
			return (v[0] + v[1] >= v[2] * 3600 + TOL) & !equal(v[3], v[4]);
		case 3:
			return ((v[0] - v[1]) / v[2] > v[3] - TOL) | equal(v[4], v[5]);
		default:
			return (!(v[0] <= v[1] * 1048576 - TOL)) & ((v[2] >= v[3] + TOL) | (-v[4] <= v[5] - TOL));
	}
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main()
{
	std::vector<sample> samples;
	char error[MAX_STRING_LEN];
	double best_eval = 1e9, best_native = 1e9, best_parse = 1e9;
	double sum_eval = 0, sum_native = 0, sum_parse = 0;

	samples.reserve(EXPRESSIONS);
	for (int i = 0; i < EXPRESSIONS; i++)
		samples.push_back(make_sample(i));

	/* the evaluator and the native code must agree on every expression */
	for (const auto &s : samples)
	{
		double value;

		if (SUCCEED != evaluate(&value, s.text.c_str(), error, sizeof(error)))
		{
			printf("evaluation of \"%s\" failed: %s\n", s.text.c_str(), error);
			return 1;
		}

		if (value != native(s.shape, s.v))
		{
			printf("\"%s\": evaluator %f, native %f\n", s.text.c_str(), value, native(s.shape, s.v));
			return 1;
		}
	}

	/* each loop reads what it needs from an array of its own, laid out compactly */
	struct native_case
	{
		int shape;
		double v[6];
	};
	std::vector<native_case> cases;
	std::vector<std::string> texts;
	std::vector<std::array<std::string, 6>> numbers;

	cases.reserve(EXPRESSIONS);
	texts.reserve(EXPRESSIONS);
	numbers.reserve(EXPRESSIONS);

	for (const auto &s : samples)
	{
		native_case c;

		c.shape = s.shape;
		memcpy(c.v, s.v, sizeof(c.v));
		cases.push_back(c);
		texts.push_back(s.text);
		numbers.push_back({s.numbers[0], s.numbers[1], s.numbers[2], s.numbers[3], s.numbers[4], s.numbers[5]});
	}

	std::string example = samples[1].text;
	std::vector<sample>().swap(samples);

	for (int round = 0; round < ROUNDS; round++)
	{
		double value, sum = 0, elapsed;
		auto start = std::chrono::steady_clock::now();

		for (const auto &text : texts)
		{
			evaluate(&value, text.c_str(), error, sizeof(error));
			sum += value;
		}

		elapsed = seconds_since(start);
		best_eval = std::min(best_eval, elapsed);
		sum_eval = sum;

		sum = 0;
		start = std::chrono::steady_clock::now();

		for (const auto &c : cases)
			sum += native(c.shape, c.v);

		elapsed = seconds_since(start);
		best_native = std::min(best_native, elapsed);
		sum_native = sum;

		/* native comparisons over numbers converted from the same texts */
		sum = 0;
		start = std::chrono::steady_clock::now();

		for (size_t i = 0; i < numbers.size(); i++)
		{
			double v[6];

			for (int j = 0; j < 6; j++)
				v[j] = strtod(numbers[i][j].c_str(), nullptr);

			sum += native(cases[i].shape, v);
		}

		elapsed = seconds_since(start);
		best_parse = std::min(best_parse, elapsed);
		sum_parse = sum;
	}

	printf("expressions:                    %d of %d shapes, e.g. \"%s\"\n", EXPRESSIONS, SHAPES,
			example.c_str());
	printf("true results:                   %.0f (evaluator), %.0f (native), %.0f (native with strtod)\n",
			sum_eval, sum_native, sum_parse);
	printf("evaluate():                     %.0f evaluations/s (%.1f ns each)\n", EXPRESSIONS / best_eval,
			best_eval * 1e9 / EXPRESSIONS);
	printf("native C++ (floor):             %.0f evaluations/s (%.1f ns each)\n", EXPRESSIONS / best_native,
			best_native * 1e9 / EXPRESSIONS);
	printf("native C++ with strtod:         %.0f evaluations/s (%.1f ns each)\n", EXPRESSIONS / best_parse,
			best_parse * 1e9 / EXPRESSIONS);
	printf("ratio evaluate / native:        %.1f\n", best_eval / best_native);
	printf("ratio evaluate / native+strtod: %.1f\n", best_eval / best_parse);

	return 0;
}
