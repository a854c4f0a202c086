// Calculated items: the formula in the item's params combines functions of other items
// (last, avg, count ... of the trigger functions) with the calculator's arithmetic and
// logic.  Every function call is cut out into a numbered reference, the referenced
// items are looked up in the configuration cache by host and key, their functions are
// computed over the value cache and the values go back into the text that the
// calculator evaluates.  Called by the pollers for calculated items.
#include "collect/checks_calculated.h"
#include "cache/dbconfig.h"
#include "common/common.h"
#include "common/key.h"
#include "events/evalfunc.h"
#include "events/expression.h"
#include "events/macros.h"

#include <memory>
#include <string>
#include <vector>

/* one function call of a formula; functionid is its position from 1 */
typedef struct
{
	int functionid;
	char *host;
	char *key;
	char *func;
	char *params;
	char *value;
}
vrl_calcitem_function_t;

typedef struct
{
	char *exp;
	std::vector<vrl_calcitem_function_t> functions;
}
expression_t;

static void free_expression(expression_t *exp)
{
	for (vrl_calcitem_function_t &f : exp->functions)
	{
		vrl_free(f.host);
		vrl_free(f.key);
		vrl_free(f.func);
		vrl_free(f.params);
		vrl_free(f.value);
	}

	exp->functions.clear();
	vrl_free(exp->exp);
}

/* "and" or "not" (3) or "or" (2) followed by a parenthesis, a blank or the end */
static size_t calcitem_keyword_len(const char *p)
{
	size_t len;

	if (0 == strncmp(p, "and", 3) || 0 == strncmp(p, "not", 3))
		len = 3;
	else if (0 == strncmp(p, "or", 2))
		len = 2;
	else
		return 0;

	if ('\0' == p[len] || nullptr != strchr("() \t\r\n", p[len]))
		return len;

	return 0;
}

/* the working expression: every function call of the formula replaced by "{N}" */
static void calcitem_parse_expression(expression_t *exp, const char *expression)
{
	const char *__function_name = "calcitem_parse_expression";
	std::string out;
	const char *e;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() expression:'%s'", __function_name, expression);

	out.reserve(128);

	for (e = expression; '\0' != *e;)
	{
		const char *start = e;
		size_t len;
		char *func = nullptr, *params = nullptr;

		if (SUCCEED != is_function_char((unsigned char)*e))
		{
			out.push_back(*e++);
			continue;
		}

		if (0 != (len = calcitem_keyword_len(e)))
		{
			out.append(e, len);
			e += len;
			continue;
		}

		if (SUCCEED != parse_function(&e, &func, &params))
		{
			/* not a call: the letter stays and parsing goes on right after it */
			e = start;
			out.push_back(*e++);
			continue;
		}

		vrl_calcitem_function_t f = {(int)exp->functions.size() + 1, nullptr, nullptr, func, params, nullptr};

		exp->functions.push_back(f);
		out.append("{").append(std::to_string(f.functionid)).append("}");

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() functionid:%d function:'%s(%s)'", __function_name, f.functionid,
				f.func, f.params);
	}

	exp->exp = vrl_strdup(nullptr, out.c_str());

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() expression:'%s'", __function_name, exp->exp);
}

/*
 * The working expression with the values in place of the references, in one pass: a
 * value that itself holds a text like "{2}" (a text item's) is never taken for a later
 * reference, so it cannot pass for that reference's value.
 */
static std::string calcitem_substitute_values(const expression_t *exp)
{
	std::string out;
	const char *p = exp->exp, *bl, *br;

	while (nullptr != (bl = strchr(p, '{')))
	{
		char *end;
		unsigned long id = strtoul(bl + 1, &end, 10);

		br = end;

		if (end == bl + 1 || '}' != *br || 0 == id || exp->functions.size() < id)
		{
			/* not one of ours (a macro left as it was): copied as it is */
			out.append(p, (size_t)(bl - p + 1));
			p = bl + 1;
			continue;
		}

		out.append(p, (size_t)(bl - p)).append(exp->functions[id - 1].value);
		p = br + 1;
	}

	out.append(p);

	return out;
}

static int calcitem_evaluate_expression(const vrl_dc_item_t *calc_item, expression_t *exp, char *error,
		size_t max_error_len)
{
	const char *__function_name = "calcitem_evaluate_expression";
	size_t num = exp->functions.size();
	std::unique_ptr<vrl_dc_item_t[]> items;
	std::vector<vrl_host_key_t> keys(num);
	std::vector<int> errcodes(num);
	std::vector<char> value(MAX_BUFFER_LEN);
	int ret = FAIL, now;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() expression:'%s'", __function_name, exp->exp);

	for (size_t i = 0; i < num; i++)
	{
		vrl_calcitem_function_t *f = &exp->functions[i];
		char *param = get_param_dyn(f->params, 1);

		if (nullptr == param || SUCCEED != parse_host_key(param, &f->host, &f->key))
		{
			vrl_snprintf(error, max_error_len, "Invalid first parameter in function [%s(%s)].", f->func,
					f->params);
			vrl_free(param);
			goto out;
		}

		vrl_free(param);

		if (nullptr == f->host)
			f->host = vrl_strdup(nullptr, calc_item->host.host);

		remove_param(f->params, 1);

		keys[i].host = f->host;
		keys[i].key = f->key;

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() function:'%s:%s.%s(%s)'", __function_name, f->host, f->key, f->func,
				f->params);
	}

	items.reset(new vrl_dc_item_t[num]);
	DCconfig_get_items_by_keys(items.get(), keys.data(), errcodes.data(), num);

	now = (int)time(nullptr);

	for (size_t i = 0; i < num; i++)
	{
		vrl_calcitem_function_t *f = &exp->functions[i];
		const vrl_dc_item_t *item = &items[i];
		const char *reason = nullptr;
		char *func_error = nullptr;

		if (SUCCEED != errcodes[i])
			reason = "does not exist";
		else if (ITEM_STATUS_ACTIVE != item->status)
			reason = "is disabled";
		else if (HOST_STATUS_MONITORED != item->host.status)
			reason = "belongs to a disabled host";
		else if (VRL_ITEM_STATE_NOTSUPPORTED == item->state)
			reason = "not supported";

		if (nullptr != reason)
		{
			vrl_snprintf(error, max_error_len, "Cannot evaluate function \"%s(%s)\": item \"%s:%s\" %s.", f->func,
					f->params, f->host, f->key, reason);
			goto clean;
		}

		if (SUCCEED != evaluate_function(value.data(), item, f->func, f->params, now, &func_error))
		{
			if (nullptr != func_error)
			{
				vrl_snprintf(error, max_error_len, "Cannot evaluate function \"%s(%s)\": %s.", f->func, f->params,
						func_error);
			}
			else
				vrl_snprintf(error, max_error_len, "Cannot evaluate function \"%s(%s)\".", f->func, f->params);

			vrl_free(func_error);
			goto clean;
		}

		f->value = vrl_strdup(nullptr, value.data());
	}

	ret = SUCCEED;
clean:
	DCconfig_clean_items(items.get(), errcodes.data(), num);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int get_value_calculated(vrl_dc_item_t *item, vrl_result_t *result)
{
	const char *__function_name = "get_value_calculated";
	expression_t exp;
	char error[MAX_STRING_LEN];
	double value;
	int ret = NOTSUPPORTED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() key:'%s' expression:'%s'", __function_name, item->key_orig,
			VRL_NULL2EMPTY_STR(item->params));

	exp.exp = nullptr;
	calcitem_parse_expression(&exp, VRL_NULL2EMPTY_STR(item->params));

	if (SUCCEED != substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, nullptr, &item->host, nullptr,
			nullptr, nullptr, &exp.exp, VRL_MACRO_CTX_ITEM_FORMULA, error, sizeof(error)))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, error));
		goto out;
	}

	if (!exp.functions.empty())
	{
		if (SUCCEED != calcitem_evaluate_expression(item, &exp, error, sizeof(error)))
		{
			SET_MSG_RESULT(result, vrl_strdup(nullptr, error));
			goto out;
		}

		exp.exp = vrl_strdup(exp.exp, calcitem_substitute_values(&exp).c_str());
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() expression:'%s'", __function_name, exp.exp);

	if (SUCCEED != evaluate(&value, exp.exp, error, sizeof(error)))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, error));
		goto out;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() value:" VRL_FS_DBL, __function_name, value);

	if (VRL_VALUE_TYPE_UINT == item->value_type && 0 > value)
	{
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Received value [" VRL_FS_DBL "] is not suitable for value type"
				" [%s].", value, vrl_item_value_type_string(item->value_type)));
		goto out;
	}

	SET_DBL_RESULT(result, value);
	ret = SUCCEED;
out:
	free_expression(&exp);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
