// Base64, MD5 digests, XML element extraction, file helpers and key aliases.
#include "common/common.h"
#include "common/alias.h"
#include "common/base64.h"
#include "common/file.h"
#include "common/md5.h"
#include "common/xml.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace
{
// Holder for the heap text that str_base64_encode_dyn hands out. Its destructor releases the text
// through vrl_free when the helper returns, after the std::string result has been built from it.
struct heap_text
{
	char *p = nullptr;
	~heap_text() { vrl_free(p); }
};

// Encodes the whole string, zero bytes included, because the length is passed separately. The
// result is read up to its terminating zero, which is enough for base64 text.
std::string b64(const std::string &in)
{
	heap_text out;

	str_base64_encode_dyn(in.data(), &out.p, (int)in.size());
	return out.p;
}

// Decodes into a buffer that is one byte longer than the limit given to the decoder. That extra
// byte, at index maxsize, holds '#' as a guard, so a write one past the limit shows up.
std::string unb64(const char *in, int maxsize)
{
	std::vector<char> buf((size_t)maxsize + 1, '#');
	int size = -1;

	str_base64_decode(in, buf.data(), maxsize, &size);
	EXPECT_LE(size, maxsize);
	/* nothing is written after the decoded bytes */
	EXPECT_EQ('#', buf[(size_t)maxsize]);
	// Cut by the reported size and not by a terminating zero, so decoded zero bytes stay in the
	// result.
	return std::string(buf.data(), (size_t)size);
}

// Feeds the input to the digest in steps of piece bytes, the last step being whatever is left: 26
// letters with piece 7 go in as 7, 7, 7 and 5. The piece must be above 0 or the loop would not
// advance. Empty input skips the loop and gives the digest of the empty message.
std::string md5_hex(const std::string &in, size_t piece)
{
	vrl_md5_state_t state;
	vrl_md5_byte_t digest[VRL_MD5_DIGEST_SIZE];
	std::string hex;

	vrl_md5_init(&state);
	for (size_t i = 0; i < in.size(); i += piece)
		vrl_md5_append(&state, (const vrl_md5_byte_t *)in.data() + i, (int)std::min(piece, in.size() - i));
	vrl_md5_finish(&state, digest);

	for (auto b : digest)
	{
		// Two hex digits and the terminating zero. The fixed width keeps leading zeros, so 0x0c
		// becomes "0c".
		char buf[3];

		snprintf(buf, sizeof(buf), "%02x", b);
		hex += buf;
	}

	return hex;
}
}  // namespace

TEST(base64, encode_known_vectors)
{
	/* RFC 4648 section 10 */
	const struct
	{
		const char *in;
		const char *out;
	} cases[] = {
		{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
		{"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.out, b64(c.in)) << c.in;

	// The explicit length 4 keeps the zero bytes. The first three bytes give "AP8A", the last one
	// "fw==".
	EXPECT_EQ("AP8Afw==", b64(std::string("\x00\xff\x00\x7f", 4)));
}

TEST(base64, encode_limits_and_chunks)
{
	char buf[32];

	/* a count of 0 writes nothing at all */
	strcpy(buf, "untouched");
	str_base64_encode("abc", buf, 0);
	EXPECT_STREQ("untouched", buf);

	str_base64_encode("abcd", buf, 4);
	EXPECT_STREQ("YWJjZA==", buf);

	/* one call encodes at most 12285 bytes */
	std::string big(VRL_BASE64_MAX_CHUNK + 100, 'x');
	// 12285 bytes are 4095 groups of three, thus 16380 characters. The terminator lands at index
	// 16380 and index 16381 must still hold the filler.
	std::vector<char> out(20000, '#');

	str_base64_encode(big.data(), out.data(), (int)big.size());
	EXPECT_EQ(16380u, strlen(out.data()));
	EXPECT_EQ('#', out[16381]);

	/* the heap variant encodes any length in chunks of 12285 bytes */
	std::string longer(12286, 'y');
	// One byte more than a chunk: 16380 characters plus "eQ==" for the last 'y' make 16384. As
	// 12285 is divisible by 3, no padding appears between chunks and the joined text decodes as
	// one.
	std::string encoded = b64(longer);

	ASSERT_EQ(16384u, encoded.size());
	EXPECT_EQ("eQ==", encoded.substr(16380));
	EXPECT_EQ(longer, unb64(encoded.c_str(), 20000));

	std::string mixed;
	// The factor 7 runs through all byte values, and i / 256 shifts the pattern from one 256-byte
	// block to the next, so a lost or swapped chunk would be noticed.
	for (int i = 0; i < 40000; i++)
		mixed.push_back((char)(i * 7 + i / 256));
	EXPECT_EQ(mixed, unb64(b64(mixed).c_str(), 40000));
}

TEST(base64, decode_is_lenient)
{
	// Characters outside the alphabet are skipped, and missing padding is accepted. The limit may
	// cut inside a group of three: 4 turns "hello" into "hell". A single "Q" carries just 6 bits
	// and yields nothing, while "====" yields one zero byte, which is why the expected value is a
	// std::string.
	const struct
	{
		const char *in;
		int maxsize;
		std::string out;
	} cases[] = {
		{"aGVsbG8=", 100, "hello"},
		{"aGVsbG8", 100, "hello"},
		{"aGVs\nbG8=", 100, "hello"},
		{"aGVs\r\nbG8=\r\n", 100, "hello"},
		{"aG!V*sbG8=", 100, "hello"},
		{"aGVsbG8=", 3, "hel"},
		{"aGVsbG8=", 4, "hell"},
		{"QQ", 10, "A"},
		{"QUI", 10, "AB"},
		{"QQ==", 10, "A"},
		{"Q", 10, ""},
		{"", 10, ""},
		{"====", 10, std::string("\0", 1)},
		{"Zm9vYmFy", 6, "foobar"},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.out, unb64(c.in, c.maxsize)) << c.in << " / " << c.maxsize;
}

TEST(md5, rfc1321_vectors)
{
	const struct
	{
		std::string in;
		const char *digest;
	} cases[] = {
		{"", "d41d8cd98f00b204e9800998ecf8427e"},
		{"a", "0cc175b9c0f1b6a831c399e269772661"},
		{"abc", "900150983cd24fb0d6963f7d28e17f72"},
		{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
		{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
		{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
		{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
				"57edf4a22be3c955ac49da2e2107b67a"},
	};

	/* whole, byte by byte and in odd pieces: block boundaries must not matter */
	for (const auto &c : cases)
	{
		// A piece longer than the input gives a single append; the + 1 also keeps the step above 0
		// for the empty string.
		EXPECT_EQ(c.digest, md5_hex(c.in, c.in.size() + 1)) << c.in;
		EXPECT_EQ(c.digest, md5_hex(c.in, 1)) << c.in;
		// 7 does not divide 64, so in the 80-digit input the tenth piece covers bytes 63 to 69 and
		// crosses a block boundary.
		EXPECT_EQ(c.digest, md5_hex(c.in, 7)) << c.in;
	}

	/* lengths around the padding boundary (55, 56, 63, 64 bytes) and a million bytes */
	EXPECT_EQ("ef1772b6dff9a122358552954ad0df65", md5_hex(std::string(55, 'a'), 100));
	// Padding needs one marker byte and eight length bytes: 55 + 9 fills a block of 64 exactly,
	// while 56 bytes need a second block.
	EXPECT_EQ("3b0c8ac703f828b04c6c197006d17218", md5_hex(std::string(56, 'a'), 13));
	EXPECT_EQ("b06521f39153d618550606be297466d5", md5_hex(std::string(63, 'a'), 64));
	EXPECT_EQ("014842d480b571495a4a0363793f7367", md5_hex(std::string(64, 'a'), 64));
	EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", md5_hex(std::string(1000000, 'a'), 4096));
}

TEST(xml, element_text)
{
	const char *doc = "<req><host>aG9zdA==</host><key>a2V5</key><empty></empty></req>";
	char *data = nullptr;

	ASSERT_EQ(SUCCEED, xml_get_data_dyn(doc, "host", &data));
	EXPECT_STREQ("aG9zdA==", data);
	// Releasing also resets the pointer to null.
	xml_free_data_dyn(&data);
	EXPECT_EQ(nullptr, data);

	// An element without content is a success with an empty string, unlike a missing element.
	ASSERT_EQ(SUCCEED, xml_get_data_dyn(doc, "empty", &data));
	EXPECT_STREQ("", data);
	xml_free_data_dyn(&data);

	ASSERT_EQ(SUCCEED, xml_get_data_dyn(doc, "req", &data));
	EXPECT_STREQ("<host>aG9zdA==</host><key>a2V5</key><empty></empty>", data);
	xml_free_data_dyn(&data);

	// A marker that no failed lookup may replace. It points to a literal, so it must not be
	// released.
	data = (char *)"untouched";
	EXPECT_EQ(FAIL, xml_get_data_dyn(doc, "missing", &data));
	EXPECT_EQ(FAIL, xml_get_data_dyn("<a>open only", "a", &data));
	/* the closing tag before the first opening tag */
	EXPECT_EQ(FAIL, xml_get_data_dyn("</a>x<a>y", "a", &data));
	EXPECT_EQ(FAIL, xml_get_data_dyn("<a>x</a>", std::string(20000, 't').c_str(), &data));
	EXPECT_STREQ("untouched", data);
}

TEST(xml, long_text_on_heap)
{
	std::string text(20000, 'v'), doc = "<data>" + text + "</data>";
	char *data = nullptr;

	ASSERT_EQ(SUCCEED, xml_get_data_dyn(doc.c_str(), "data", &data));
	EXPECT_EQ(text, data);

	/* a heap result is not the shared buffer: a second call does not change it */
	char *small = nullptr;

	ASSERT_EQ(SUCCEED, xml_get_data_dyn("<a>b</a>", "a", &small));
	EXPECT_EQ(text, data);

	xml_free_data_dyn(&small);
	xml_free_data_dyn(&data);
	EXPECT_EQ(nullptr, data);

	/* the boundary: 16383 characters still fit the static buffer, 16384 do not */
	for (size_t len : {(size_t)16383, (size_t)16384})
	{
		std::string t(len, 'w'), d = "<x>" + t + "</x>";
		char *out = nullptr;

		ASSERT_EQ(SUCCEED, xml_get_data_dyn(d.c_str(), "x", &out));
		EXPECT_EQ(t, out);
		// The same call releases both kinds of result, so a caller need not know where the text
		// was stored.
		xml_free_data_dyn(&out);
	}
}

TEST(file, regular_file_and_line_reads)
{
	char dir[] = "/tmp/vrl_file_XXXXXX";

	ASSERT_NE(nullptr, mkdtemp(dir));

	std::string path = std::string(dir) + "/f", link = std::string(dir) + "/l";

	EXPECT_EQ(FAIL, vrl_is_regular_file(path.c_str()));
	EXPECT_EQ(FAIL, vrl_is_regular_file(dir));

	int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);

	ASSERT_NE(-1, fd);
	ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
	EXPECT_EQ(SUCCEED, vrl_is_regular_file(path.c_str()));
	// A symbolic link is judged by its target.
	EXPECT_EQ(SUCCEED, vrl_is_regular_file(link.c_str()));

	const char text[] = "one\ntwo\r\nthree\rfour";

	ASSERT_EQ((ssize_t)strlen(text), write(fd, text, strlen(text)));
	// Writing left the position at the end, where a read would find nothing.
	lseek(fd, 0, SEEK_SET);

	char buf[64];
	std::vector<std::string> lines;
	ssize_t n;

	// The buffer could take the whole text, yet each call returns one line with its ending, and
	// the next call goes on right after it. "\r\n" counts as one ending, a lone "\r" also ends a
	// line, and the last line needs none.
	while (0 < (n = vrl_read(fd, buf, sizeof(buf), "")))
		lines.emplace_back(buf, (size_t)n);

	EXPECT_EQ((std::vector<std::string>{"one\n", "two\r\n", "three\r", "four"}), lines);

	/* UTF-16LE code units: a 0x0a byte inside a character is no line end */
	const char utf16[] = {'a', 0, 0x0a, 0x0a, '\n', 0, 'b', 0};

	// Truncating does not move the file position. Without the seek that follows, the write would
	// leave a gap of zero bytes at the start.
	ASSERT_EQ(0, ftruncate(fd, 0));
	lseek(fd, 0, SEEK_SET);
	ASSERT_EQ((ssize_t)sizeof(utf16), write(fd, utf16, sizeof(utf16)));
	lseek(fd, 0, SEEK_SET);
	// Three code units of two bytes: 'a', the character 0x0a0a and the newline. The 'b' remains
	// for the next call.
	EXPECT_EQ(6, vrl_read(fd, buf, sizeof(buf), "utf-16le"));
	EXPECT_EQ(2, vrl_read(fd, buf, sizeof(buf), "UTF-16LE"));
	EXPECT_EQ(0, vrl_read(fd, buf, sizeof(buf), "UTF-16LE"));

	close(fd);
	unlink(link.c_str());
	unlink(path.c_str());
	rmdir(dir);

	const char *cr, *lf;
	size_t szbyte;

	find_cr_lf_szbyte("UTF-32BE", &cr, &lf, &szbyte);
	EXPECT_EQ(4u, szbyte);
	// Compared with memcmp because the leading zero bytes would end a string comparison at once.
	EXPECT_EQ(0, memcmp(lf, "\0\0\0\n", 4));
	find_cr_lf_szbyte("unicodebig", &cr, &lf, &szbyte);
	EXPECT_EQ(2u, szbyte);
	EXPECT_EQ(0, memcmp(cr, "\0\r", 2));
	find_cr_lf_szbyte(nullptr, &cr, &lf, &szbyte);
	EXPECT_EQ(1u, szbyte);
}

TEST(alias, lookup_and_list)
{
	const char *key = "system.cpu.load[all,avg1]";

	// Compares addresses: for an unknown key the caller's own pointer comes back, not a copy, so
	// the result lives no longer than the key.
	EXPECT_EQ(key, vrl_alias_get(key));

	add_alias("cpu", "system.cpu.load[all,avg1]");
	EXPECT_STREQ("system.cpu.load[all,avg1]", vrl_alias_get("cpu"));
	EXPECT_STREQ("other", vrl_alias_get("other"));

	// After the list is freed the name is an ordinary key again, and later tests start without
	// this alias.
	alias_list_free();
	EXPECT_STREQ("cpu", vrl_alias_get("cpu"));
}

TEST(alias, duplicate_name_ends_process)
{
	// The block runs in a child process, so neither the exit nor the aliases reach the other
	// tests.
	EXPECT_EXIT(
		{
			add_alias("dup", "a");
			add_alias("dup", "b");
		},
		::testing::ExitedWithCode(EXIT_FAILURE), "");
}
