// The Java bridge driven through a stand-in JNIEnv: what it pins and
// releases, how it behaves when the virtual machine copies arrays or refuses
// to pin them, and that no path leaves memory or a hash context behind.
// The stand-in offers only the six JNIEnv functions the bridge may use;
// every other entry of its function table fails the test when called.

#include "pelix.h"
#include "support/seams.h"
#include "support/test_support.h"
#include "verify/block_reader.h"

#include <gtest/gtest.h>
#include <jni.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

// The entry points as the Java class declares them (javac -h).
#include <com_brisquane_security_pelix_PelixNativeAccessorBase.h>

namespace {

using pelix_test::Bytes;

// A Java array as the stand-in VM holds it.
struct FakeArray {
    std::vector<unsigned char> bytes;  // element storage, any element type
    jsize length;                      // in elements
};

// A JNIEnv function the bridge must not use: fails the test, naming the
// function by its slot in the table, and answers 0.
template <size_t Slot>
void *JNICALL forbidden_function() {
    ADD_FAILURE() << "the bridge called JNIEnv function number " << Slot;
    return nullptr;
}

constexpr size_t k_table_slots = sizeof(JNINativeInterface_) / sizeof(void *);
static_assert(sizeof(JNINativeInterface_) % sizeof(void *) == 0, "a table of pointers");

template <size_t... Slots>
void fill_forbidden(JNINativeInterface_ *table, std::index_sequence<Slots...>) {
    void *(JNICALL *const traps[])() = {&forbidden_function<Slots>...};
    static_assert(sizeof traps == sizeof *table, "one trap per slot");
    memcpy(table, traps, sizeof traps);
}

// The stand-in virtual machine: pins by copying or in place, can refuse to
// pin, and records every pin and release.
struct FakeVm {
    JNINativeInterface_ table{};
    JNIEnv env{};
    bool copy = true;
    bool refuse_pin = false;
    int pins_left = -1;               // pins granted before refusing; -1: no limit
    bool write_while_pinned = false;  // another thread writes byte arrays
    int pins = 0;
    int releases = 0;
    int wrong_modes = 0;
    int other_calls = 0;
    std::string last_string;

    FakeVm() {
        current = this;
        fill_forbidden(&table, std::make_index_sequence<k_table_slots>());
        table.GetArrayLength = &get_length;
        table.GetByteArrayElements = &get_bytes;
        table.ReleaseByteArrayElements = &release_bytes;
        table.GetIntArrayElements = &get_ints;
        table.ReleaseIntArrayElements = &release_ints;
        table.NewStringUTF = &new_string;
        env.functions = &table;
    }

    // The one VM of the running test; tests run on one thread.
    static FakeVm *current;
    static FakeVm *of(JNIEnv *env) {
        EXPECT_EQ(&current->env, env);
        return current;
    }
    static FakeArray *array(jarray a) { return reinterpret_cast<FakeArray *>(a); }

    static jsize JNICALL get_length(JNIEnv *env, jarray a) {
        (void)env;
        return array(a)->length;
    }
    void *pin(jarray a, size_t element) {
        if (refuse_pin || pins_left == 0) {
            return nullptr;
        }
        if (pins_left > 0) {
            --pins_left;
        }
        ++pins;
        FakeArray *fa = array(a);
        if (!copy) {
            // A VM hands out a non-null address for an empty array too.
            static unsigned char no_elements;
            return fa->bytes.empty() ? &no_elements : fa->bytes.data();
        }
        // A fresh heap copy, as a copying VM hands out; sized exactly so that
        // the sanitizers catch any access beyond the array.
        void *elements = malloc(fa->bytes.size() ? fa->bytes.size() : element);
        if (!fa->bytes.empty()) {
            memcpy(elements, fa->bytes.data(), fa->bytes.size());
        }
        return elements;
    }
    void unpin(jarray a, void *elements, jint mode) {
        ++releases;
        if (!copy) {
            return;
        }
        FakeArray *fa = array(a);
        if ((mode == 0 || mode == JNI_COMMIT) && !fa->bytes.empty()) {
            memcpy(fa->bytes.data(), elements, fa->bytes.size());
        }
        if (mode == 0 || mode == JNI_ABORT) {
            free(elements);
        }
    }
    static jbyte *JNICALL get_bytes(JNIEnv *env, jbyteArray a, jboolean *is_copy) {
        FakeVm *vm = of(env);
        if (is_copy != nullptr) {
            ++vm->other_calls;  // the bridge passes null
        }
        void *elements = vm->pin(a, 1);
        if (elements != nullptr && vm->write_while_pinned && array(a)->length > 0) {
            array(a)->bytes[0] ^= 0xFF;
        }
        return static_cast<jbyte *>(elements);
    }
    // Byte arrays are only read: discarded, never copied back.
    static void JNICALL release_bytes(JNIEnv *env, jbyteArray a, jbyte *e, jint mode) {
        if (mode != JNI_ABORT) {
            ++of(env)->wrong_modes;
        }
        of(env)->unpin(a, e, mode);
    }
    static jint *JNICALL get_ints(JNIEnv *env, jintArray a, jboolean *is_copy) {
        if (is_copy != nullptr) {
            ++of(env)->other_calls;
        }
        return static_cast<jint *>(of(env)->pin(a, sizeof(jint)));
    }
    // The handle array is written: mode 0 carries the element back.
    static void JNICALL release_ints(JNIEnv *env, jintArray a, jint *e, jint mode) {
        if (mode != 0) {
            ++of(env)->wrong_modes;
        }
        of(env)->unpin(a, e, mode);
    }
    static jstring JNICALL new_string(JNIEnv *env, const char *text) {
        of(env)->last_string = text;
        return reinterpret_cast<jstring>(&of(env)->last_string);
    }
};

FakeVm *FakeVm::current = nullptr;

FakeArray byte_array(const Bytes &bytes) {
    return FakeArray{bytes, static_cast<jsize>(bytes.size())};
}

FakeArray int_array(jsize length, jint value) {
    FakeArray a{std::vector<unsigned char>(sizeof(jint) * length), length};
    for (jsize i = 0; i < length; ++i) {
        memcpy(&a.bytes[sizeof(jint) * i], &value, sizeof(jint));
    }
    return a;
}

jint element0(const FakeArray &a) {
    jint value;
    memcpy(&value, a.bytes.data(), sizeof value);
    return value;
}

jbyteArray as_bytes(FakeArray *a) {
    return reinterpret_cast<jbyteArray>(a);
}
jintArray as_ints(FakeArray *a) {
    return reinterpret_cast<jintArray>(a);
}

// Bridge calls with the stand-in VM's env.
struct Bridge {
    FakeVm &vm;
    JNIEnv *env() { return &vm.env; }

    jint lib_init(jint address, jint size) {
        return Java_com_brisquane_security_pelix_PelixNativeAccessorBase_Sec_1Pelix_1Lib_1Init(
            env(), nullptr, address, size);
    }
    jint lib_close() {
        return Java_com_brisquane_security_pelix_PelixNativeAccessorBase_Sec_1Pelix_1Lib_1Close(
            env(), nullptr);
    }
    jint hash_init(FakeArray *handle_out, jint type = 0) {
        return Java_com_brisquane_security_pelix_PelixNativeAccessorBase_Sec_1Pelix_1Hash_1Init(
            env(), nullptr, as_ints(handle_out), type);
    }
    jint update(jint handle, FakeArray *data, jint length) {
        return Java_com_brisquane_security_pelix_PelixNativeAccessorBase_Sec_1Pelix_1Hash_1Update(
            env(), nullptr, handle, as_bytes(data), length);
    }
    jint final_(jint handle) {
        return Java_com_brisquane_security_pelix_PelixNativeAccessorBase_Sec_1Pelix_1Hash_1Final(
            env(), nullptr, handle);
    }
    jint verify(FakeArray *block, jint length, jint handle, jint root = 0) {
        return Java_com_brisquane_security_pelix_PelixNativeAccessorBase_Sec_1Pelix_1VerifySignature(
            env(), nullptr, as_bytes(block), length, handle, root);
    }
    jint open() {
        FakeArray h = int_array(1, 0);
        EXPECT_EQ(0, hash_init(&h));
        EXPECT_NE(0, element0(h));
        return element0(h);
    }
};

class BridgeTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            pelix_test::read_file(pelix_test::tests_path("jni/bridge-content.bin"), &content_));
        ASSERT_TRUE(
            pelix_test::read_file(pelix_test::tests_path("jni/bridge-content.block"), &block_));
        vm_.copy = GetParam();
        Sec_PELIX_Lib_Close();
        // The library memory context over an arena, so that every block the
        // bridge and the verification take can be counted.
        ASSERT_EQ(0, Sec_PELIX_Lib_Init(arena_.data(), static_cast<uint32_t>(arena_.size())));
        baseline_ = arena()->bytes_in_use;
    }
    void TearDown() override {
        // Nothing a call took is left in the library memory context, and the
        // VM saw every pin released exactly once, in the right mode.
        EXPECT_EQ(baseline_, arena()->bytes_in_use);
        EXPECT_EQ(vm_.pins, vm_.releases);
        EXPECT_EQ(0, vm_.wrong_modes);
        EXPECT_EQ(0, vm_.other_calls);
        Sec_PELIX_Lib_Close();
    }
    R_DMEM_STATIC_HEADER *arena() {
        R_DMEM *ctx = nullptr;
        EXPECT_EQ(0, Sec_PELIX_GetMemMethod(&ctx));
        void *header = nullptr;
        EXPECT_EQ(0, R_DMEM_ctrl(ctx, R_DMEM_CTRL_GET_ARENA, 0, &header));
        return static_cast<R_DMEM_STATIC_HEADER *>(header);
    }
    // Feeds the content in chunks of `chunk` bytes through arrays of that size.
    void feed(jint handle, size_t chunk) {
        for (size_t off = 0; off < content_.size(); off += chunk) {
            size_t n = std::min(chunk, content_.size() - off);
            FakeArray piece = byte_array(Bytes(content_.begin() + off, content_.begin() + off + n));
            ASSERT_EQ(0, bridge_.update(handle, &piece, static_cast<jint>(n)));
        }
    }
    jint verify_block(jint handle) {
        FakeArray b = byte_array(block_);
        return bridge_.verify(&b, b.length, handle);
    }

    std::vector<unsigned char> arena_ = std::vector<unsigned char>(64 * 1024);
    int32_t baseline_ = 0;
    Bytes content_, block_;
    FakeVm vm_;
    Bridge bridge_{vm_};
};

TEST_P(BridgeTest, ContentInChunksVerifiesAndTamperingIsCaught) {
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, content_.size()}) {
        SCOPED_TRACE(chunk);
        jint handle = bridge_.open();
        feed(handle, chunk);
        EXPECT_EQ(0, verify_block(handle));
        EXPECT_EQ(baseline_, arena()->bytes_in_use);
    }
    jint handle = bridge_.open();
    content_[2500] ^= 0x80;
    feed(handle, 4096);
    EXPECT_EQ(14, verify_block(handle));
}

// Content of any length is pinned once, and hashes as the same bytes fed
// directly; a length short of the array feeds only that many bytes.
TEST_P(BridgeTest, LongUpdatesArePinnedOnceAndHashAsOne) {
    Bytes big(2 * 1024 * 1024 + 123);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
    }
    FakeArray data = byte_array(big);
    jint handle = bridge_.open();
    const int pins = vm_.pins;
    ASSERT_EQ(0, bridge_.update(handle, &data, data.length - 5));
    EXPECT_EQ(pins + 1, vm_.pins);
    Sec_PELIX_HashHandle direct = 0;
    ASSERT_EQ(0, Sec_PELIX_HASH_Init(&direct, 0));
    ASSERT_EQ(0, Sec_PELIX_HASH_Update(direct, big.data(), static_cast<uint32_t>(big.size() - 5)));
    unsigned char got[20], want[20];
    uint32_t got_length = 0, want_length = 0;
    ASSERT_EQ(0, Sec_PELIX_HASH_Final(static_cast<Sec_PELIX_HashHandle>(handle), got, &got_length));
    ASSERT_EQ(0, Sec_PELIX_HASH_Final(direct, want, &want_length));
    EXPECT_EQ(pelix_test::to_hex(want, want_length), pelix_test::to_hex(got, got_length));
}

TEST_P(BridgeTest, HashInitWritesThroughTheRelease) {
    FakeArray h = int_array(2, 77);
    EXPECT_EQ(3, bridge_.hash_init(&h, 1));
    EXPECT_EQ(77, element0(h));
    EXPECT_EQ(0, bridge_.hash_init(&h));
    jint handle = element0(h);
    EXPECT_NE(0, handle);
    EXPECT_EQ(0, bridge_.final_(handle));

    Sec_PELIX_Lib_Close();
    EXPECT_EQ(4, bridge_.hash_init(&h));
    EXPECT_EQ(0, element0(h));
    ASSERT_EQ(0, Sec_PELIX_Lib_Init(arena_.data(), static_cast<uint32_t>(arena_.size())));
}

TEST_P(BridgeTest, CallsOutsideTheContractPinNothingAndChangeNothing) {
    jint handle = bridge_.open();
    const int pins = vm_.pins;
    FakeArray empty = int_array(0, 0);
    FakeArray data = byte_array({1, 2, 3});
    FakeArray block = byte_array(block_);

    EXPECT_EQ(-1, bridge_.hash_init(nullptr));
    EXPECT_EQ(-1, bridge_.hash_init(&empty));
    EXPECT_EQ(-1, bridge_.update(handle, nullptr, 0));
    for (jint length : {-1, 4, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(-1, bridge_.update(handle, &data, length));
        EXPECT_EQ(-1, bridge_.verify(&block, length == 4 ? block.length + 1 : length, handle));
    }
    EXPECT_EQ(-1, bridge_.verify(nullptr, 0, handle));
    EXPECT_EQ(pins, vm_.pins);

    // The context saw none of it and is still open.
    feed(handle, content_.size());
    EXPECT_EQ(0, verify_block(handle));
}

TEST_P(BridgeTest, UnpinnableArraysGiveMinus1AndLeaveTheContextOpen) {
    jint handle = bridge_.open();
    vm_.refuse_pin = true;
    FakeArray h = int_array(1, 77);
    FakeArray data = byte_array(content_);
    EXPECT_EQ(-1, bridge_.hash_init(&h));
    EXPECT_EQ(77, element0(h));
    EXPECT_EQ(-1, bridge_.update(handle, &data, data.length));
    EXPECT_EQ(-1, verify_block(handle));
    vm_.refuse_pin = false;

    feed(handle, 1000);
    EXPECT_EQ(0, verify_block(handle));
}

TEST_P(BridgeTest, WritesMadeWhileAnArrayIsPinnedSurvive) {
    // Another Java thread writes the content and block arrays while the
    // bridge has them pinned; its writes must not be undone on release.
    FakeArray data = byte_array(content_);
    FakeArray block = byte_array(block_);
    jint handle = bridge_.open();
    vm_.write_while_pinned = true;
    EXPECT_EQ(0, bridge_.update(handle, &data, data.length));
    EXPECT_EQ(content_[0] ^ 0xFF, data.bytes[0]);
    jint verdict = bridge_.verify(&block, block.length, handle);
    EXPECT_EQ(block_[0] ^ 0xFF, block.bytes[0]);
    // A copying VM handed out the bytes as they were at the pin.
    if (vm_.copy) {
        EXPECT_EQ(0, verdict);
    }
}

// Handle 0 and length 0 get 2 from the hash, after the array was pinned and
// released (TearDown counts the releases); the open context is not touched.
TEST_P(BridgeTest, Handle0AndLength0AreRefusedWithoutTouchingOpenContexts) {
    FakeArray data = byte_array({1, 2, 3});
    FakeArray empty = byte_array({});
    jint open = bridge_.open();
    const int pins = vm_.pins;
    EXPECT_EQ(2, bridge_.update(0, &data, 3));
    EXPECT_EQ(2, bridge_.update(0, &empty, 0));
    EXPECT_EQ(2, bridge_.update(open, &data, 0));
    EXPECT_EQ(2, bridge_.update(open, &empty, 0));
    EXPECT_EQ(pins + 4, vm_.pins);
    EXPECT_EQ(2, bridge_.final_(0));
    EXPECT_EQ(-2, verify_block(0));
    EXPECT_EQ(pins + 5, vm_.pins);
    // None of it reached the open context.
    feed(open, content_.size());
    EXPECT_EQ(0, verify_block(open));
    // A context left open by -2 is the caller's to drop.
    open = bridge_.open();
    EXPECT_EQ(-2, verify_block(0));
    EXPECT_EQ(0, bridge_.final_(open));
}

// A Java int that names no open context (closed, verified, Lib_Close'd or
// made up) is refused: 2 from the hash calls, -2 from the verification, and
// the context still open is not touched.
TEST_P(BridgeTest, WrongHandlesFromJavaAreRefused) {
    FakeArray data = byte_array({1, 2, 3});
    jint discarded = bridge_.open();
    jint verified = bridge_.open();
    jint live = bridge_.open();
    EXPECT_EQ(0, bridge_.final_(discarded));
    feed(verified, content_.size());
    EXPECT_EQ(0, verify_block(verified));
    for (jint wrong : {discarded, verified, live + 1, live ^ 0x400, live + 8, jint{1}, jint{-1},
                       INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(2, bridge_.update(wrong, &data, 3));
        EXPECT_EQ(-2, verify_block(wrong));
        EXPECT_EQ(2, bridge_.final_(wrong));
    }
    feed(live, content_.size());
    EXPECT_EQ(0, verify_block(live));

    jint left_open = bridge_.open();
    Sec_PELIX_Lib_Close();
    EXPECT_EQ(2, bridge_.final_(left_open));
    ASSERT_EQ(0, Sec_PELIX_Lib_Init(arena_.data(), static_cast<uint32_t>(arena_.size())));
    EXPECT_EQ(2, bridge_.update(left_open, &data, 3));
    EXPECT_EQ(2, bridge_.final_(left_open));
}

TEST_P(BridgeTest, VerdictsPassThroughUnchanged) {
    struct Case {
        const char *what;
        size_t offset;  // byte flipped in the block
        jint root;
        jint expected;
    };
    pelix::BlockLayout layout;
    ASSERT_EQ(pelix::read_block(block_.data(), static_cast<uint32_t>(block_.size()), &layout),
              pelix::BLOCK_WHOLE);
    const size_t area_end = static_cast<size_t>(layout.area - block_.data()) + layout.area_length;
    const Case cases[] = {
        {"version", 1, 0, 4},
        {"algorithm", area_end, 0, 5},
        {"certificate signature", area_end - 1, 0, 7},
        {"block signature", block_.size() - 1, 0, 14},
        {"root key id", 0, 1, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes forged = block_;
        if (c.root == 0) {
            forged[c.offset] ^= 0x01;
        }
        FakeArray b = byte_array(forged);
        jint handle = bridge_.open();
        feed(handle, content_.size());
        EXPECT_EQ(c.expected, bridge_.verify(&b, b.length, handle, c.root));
    }
    // A block length of 0 reaches the verification and is its code 1.
    FakeArray b = byte_array(block_);
    jint handle = bridge_.open();
    EXPECT_EQ(1, bridge_.verify(&b, 0, handle));
}

TEST_P(BridgeTest, DigestFailuresGiveMinus2AndTellWhoOwnsTheContext) {
    // The length query fails: the context is still the caller's, intact.
    jint handle = bridge_.open();
    feed(handle, 4096);
    pelix_test::fail_nth_digest_ctrl(1);
    EXPECT_EQ(-2, verify_block(handle));
    EXPECT_EQ(0, verify_block(handle));

    handle = bridge_.open();
    pelix_test::fail_nth_digest_ctrl(1);
    EXPECT_EQ(-2, verify_block(handle));
    EXPECT_EQ(0, bridge_.final_(handle));

    // Taking the digest fails: the context is closed all the same (the arena
    // check in TearDown shows it is gone without a drop).
    handle = bridge_.open();
    feed(handle, 4096);
    pelix_test::fail_nth_digest_final(1);
    EXPECT_EQ(-2, verify_block(handle));
    EXPECT_EQ(2, bridge_.final_(handle)) << "a dead handle is refused";

    // A failing update is the native code, passed through; the context stays open.
    handle = bridge_.open();
    FakeArray data = byte_array(content_);
    pelix_test::fail_nth_digest_update(1);
    EXPECT_EQ(5, bridge_.update(handle, &data, data.length));
    EXPECT_EQ(0, bridge_.update(handle, &data, data.length));
    EXPECT_EQ(0, verify_block(handle)) << "the failed update absorbed nothing";
    pelix_test::fail_nth_digest_ctrl(0);
    pelix_test::fail_nth_digest_final(0);
    pelix_test::fail_nth_digest_update(0);
}

INSTANTIATE_TEST_SUITE_P(VmPinning, BridgeTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("Copying") : std::string("InPlace");
                         });

TEST(BridgeLibrary, VersionLabelAndLifecycle) {
    FakeVm vm;
    Bridge bridge{vm};
    Sec_PELIX_Lib_Close();
    jstring label =
        Java_com_brisquane_security_pelix_PelixNativeAccessorBase_Sec_1Pelix_1Get_1Version_1Label(
            &vm.env, nullptr);
    ASSERT_NE(nullptr, label);
    EXPECT_EQ("R3A002", vm.last_string);

    EXPECT_EQ(0, bridge.lib_close());
    EXPECT_EQ(0, bridge.lib_close());
    EXPECT_EQ(0, bridge.lib_init(0, 4096));
    R_DMEM *ctx = nullptr;
    ASSERT_EQ(0, Sec_PELIX_GetMemMethod(&ctx));
    EXPECT_EQ(R_DMEM_meth_malloc(), ctx->meth);
    EXPECT_EQ(0, bridge.lib_close());
    EXPECT_EQ(1, Sec_PELIX_GetMemMethod(&ctx));
}

TEST(BridgeLibrary, BufferPairFollowsThePointerWidth) {
    FakeVm vm;
    Bridge bridge{vm};
    Sec_PELIX_Lib_Close();
    R_DMEM *ctx = nullptr;
    alignas(16) static unsigned char buffer[8192];
    const jint address = static_cast<jint>(reinterpret_cast<uintptr_t>(buffer));
    if (sizeof(void *) > sizeof(jint)) {
        // A Java int cannot carry the address: refused, nothing made, and
        // also refused while a context exists, which stays in place.
        EXPECT_EQ(2, bridge.lib_init(address, sizeof buffer));
        EXPECT_EQ(1, Sec_PELIX_GetMemMethod(&ctx));
        ASSERT_EQ(0, bridge.lib_init(0, 0));
        EXPECT_EQ(2, bridge.lib_init(address, sizeof buffer));
        EXPECT_EQ(0, Sec_PELIX_GetMemMethod(&ctx));
        EXPECT_EQ(R_DMEM_meth_malloc(), ctx->meth);
    } else {
        // Where it can, the pair names the caller's arena, bit for bit.
        ASSERT_EQ(0, bridge.lib_init(address, sizeof buffer));
        ASSERT_EQ(0, Sec_PELIX_GetMemMethod(&ctx));
        EXPECT_EQ(R_DMEM_meth_static(), ctx->meth);
        jint handle = bridge.open();
        EXPECT_EQ(0, bridge.final_(handle));
    }
    EXPECT_EQ(0, bridge.lib_close());
}

}  // namespace
