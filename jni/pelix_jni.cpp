// The Java bridge: the native methods of
// com.brisquane.security.pelix.PelixNativeAccessorBase.
//
// Each entry point pins the Java arrays it is given, calls one Sec_PELIX_
// function, releases the arrays and returns the native result
// unchanged; its own failures are the negative codes -1, -2 and -3.  The
// virtual machine binds the entry points by their exported names; there is no
// load hook and nothing is registered.  The bridge keeps no state, takes no
// locks and never calls back into Java.
//
// It uses six JNIEnv functions and no others: GetByteArrayElements and
// ReleaseByteArrayElements, GetIntArrayElements and ReleaseIntArrayElements,
// NewStringUTF, and GetArrayLength for the length checks.  A restricted
// environment (a test harness, a VM that offers only these) serves it
// fully.  No critical arrays: a critical region holds off the collector for
// as long as the hashing takes.  Pinning the content as elements costs
// little where it matters: ART copies only arrays its collector may move,
// and an array of 12 KiB or more lives in its large-object space, which does
// not move, so its elements are handed out in place (the Java side feeds
// chunks of at least that size).  HotSpot copies the array on every pin,
// which on large content costs about a twentieth of the hashing; that is
// accepted.
//
// Calls outside the caller's contract (a null array, a negative length, a
// length beyond the array, an empty handle array) are refused with -1 before
// anything is pinned or any native function runs.

#include "pelix.h"

#include "core/owner.h"
#include "core/take_digest.h"

#include <jni.h>

// The declarations javac writes from the Java class (javac -h): a native
// method whose Java signature changed no longer matches its definition here.
#include <com_brisquane_security_pelix_PelixNativeAccessorBase.h>

#include <stdint.h>

namespace {

// Results that belong to the bridge itself.
constexpr jint k_bridge_bad_array = -1;  // array refused or not pinned
constexpr jint k_bridge_no_digest = -2;  // digest length or digest refused
constexpr jint k_bridge_no_digest_buffer = -3;

// Pinned elements of a byte array the bridge only reads, released on every
// path.  The release discards the elements (JNI_ABORT) rather than copying
// them back (mode 0): where the virtual machine handed out a copy, copying
// it back would only cost a second pass over the array and would undo any
// write another Java thread made to the array during the call.  Where the
// array was pinned in place both modes just unpin it.
struct ByteElements {
    using Handle = jbyte *;
    JNIEnv *env;
    jbyteArray array;
    void give_back(jbyte *elements) const {
        env->ReleaseByteArrayElements(array, elements, JNI_ABORT);
    }
};

// Pinned elements of an int array, released with mode 0 on every path; the
// release is what carries a written element back into a copied array.
struct IntElements {
    using Handle = jint *;
    JNIEnv *env;
    jintArray array;
    void give_back(jint *elements) const { env->ReleaseIntArrayElements(array, elements, 0); }
};

pelix::Owner<ByteElements> pin(JNIEnv *env, jbyteArray array) {
    return pelix::Owner<ByteElements>(env->GetByteArrayElements(array, nullptr),
                                      ByteElements{env, array});
}

pelix::Owner<IntElements> pin(JNIEnv *env, jintArray array) {
    return pelix::Owner<IntElements>(env->GetIntArrayElements(array, nullptr),
                                     IntElements{env, array});
}

const unsigned char *bytes_of(const pelix::Owner<ByteElements> &pinned) {
    return reinterpret_cast<const unsigned char *>(pinned.get());
}

// A length the caller may pass with `array`: between 0 and its real length.
bool length_fits(JNIEnv *env, jarray array, jint length) {
    return array != nullptr && length >= 0 && length <= env->GetArrayLength(array);
}

// A Java int carries the handle's 32 bits unchanged, in both directions.
Sec_PELIX_HashHandle handle_from_java(jint hashHandle) {
    return static_cast<Sec_PELIX_HashHandle>(static_cast<uint32_t>(hashHandle));
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL
Java_com_brisquane_security_pelix_PelixNativeAccessorBase_Sec_1Pelix_1Get_1Version_1Label(
    JNIEnv *env, jclass) {
    uint32_t length = 0;
    if (Sec_PELIX_Version_Label_Length(&length) != 0) {
        return nullptr;
    }
    pelix::Owner<pelix::HeapBlock> text(pelix::HeapBlock::take(length + 1));
    char *label = reinterpret_cast<char *>(text.get());
    // A failed allocation ends here too: the label function refuses null.
    if (Sec_PELIX_Version_Label(label) != 0) {
        return nullptr;
    }
    label[length] = '\0';
    return env->NewStringUTF(label);
}

JNIEXPORT jint JNICALL
Java_com_brisquane_security_pelix_PelixNativeAccessorBase_Sec_1Pelix_1Lib_1Init(JNIEnv *, jclass,
                                                                                jint bufferAddress,
                                                                                jint bufferSize) {
    if (bufferAddress != 0 && bufferSize != 0) {
        // Only where an address fits a Java int can the pair name a buffer.
        // Elsewhere the int cannot name one, and guessing would hand the
        // arena a stray address: refuse the pair as the memory method would.
        if (sizeof(void *) > sizeof(jint)) {
            return 2;
        }
    }
    void *buffer =
        reinterpret_cast<void *>(static_cast<uintptr_t>(static_cast<uint32_t>(bufferAddress)));
    return Sec_PELIX_Lib_Init(buffer, static_cast<uint32_t>(bufferSize));
}

JNIEXPORT jint JNICALL
Java_com_brisquane_security_pelix_PelixNativeAccessorBase_Sec_1Pelix_1Lib_1Close(JNIEnv *, jclass) {
    return Sec_PELIX_Lib_Close();
}

JNIEXPORT jint JNICALL
Java_com_brisquane_security_pelix_PelixNativeAccessorBase_Sec_1Pelix_1Hash_1Init(
    JNIEnv *env, jclass, jintArray handleOut, jint hashType) {
    if (handleOut == nullptr || env->GetArrayLength(handleOut) < 1) {
        return k_bridge_bad_array;
    }
    const pelix::Owner<IntElements> handle = pin(env, handleOut);
    if (!handle) {
        return k_bridge_bad_array;
    }
    static_assert(sizeof(jint) == sizeof(Sec_PELIX_HashHandle),
                  "a handle fills exactly one Java int");
    return Sec_PELIX_HASH_Init(reinterpret_cast<Sec_PELIX_HashHandle *>(handle.get()), hashType);
}

JNIEXPORT jint JNICALL
Java_com_brisquane_security_pelix_PelixNativeAccessorBase_Sec_1Pelix_1Hash_1Update(
    JNIEnv *env, jclass, jint hashHandle, jbyteArray data, jint dataLength) {
    if (!length_fits(env, data, dataLength)) {
        return k_bridge_bad_array;
    }
    // Pinned and released also for a length of 0 and a handle of 0, which
    // the hash refuses with 2.
    const pelix::Owner<ByteElements> elements = pin(env, data);
    if (!elements) {
        return k_bridge_bad_array;
    }
    return Sec_PELIX_HASH_Update(handle_from_java(hashHandle), bytes_of(elements),
                                 static_cast<uint32_t>(dataLength));
}

JNIEXPORT jint JNICALL
Java_com_brisquane_security_pelix_PelixNativeAccessorBase_Sec_1Pelix_1Hash_1Final(JNIEnv *, jclass,
                                                                                  jint hashHandle) {
    return Sec_PELIX_HASH_Final(handle_from_java(hashHandle), nullptr, nullptr);
}

JNIEXPORT jint JNICALL
Java_com_brisquane_security_pelix_PelixNativeAccessorBase_Sec_1Pelix_1VerifySignature(
    JNIEnv *env, jclass, jbyteArray block, jint blockLength, jint hashHandle, jint rootKeyId) {
    if (!length_fits(env, block, blockLength)) {
        return k_bridge_bad_array;
    }
    const pelix::Owner<ByteElements> signature_block = pin(env, block);
    if (!signature_block) {
        return k_bridge_bad_array;
    }

    // The content digest in a buffer from the process heap.  Until the digest
    // is taken the context stays the caller's to drop; taking it closes the
    // context whatever the outcome.
    pelix::Owner<pelix::HeapBlock> digest;
    uint32_t digest_length = 0;
    pelix::Owner<pelix::OpenHash> hash(handle_from_java(hashHandle));
    const pelix::DigestResult taken = pelix::take_digest(&hash, &digest, &digest_length);
    (void)hash.release();  // still open: the caller's
    switch (taken) {
        case pelix::DIGEST_TAKEN:
            break;
        case pelix::DIGEST_NO_BUFFER:
            return k_bridge_no_digest_buffer;
        default:
            return k_bridge_no_digest;
    }

    return static_cast<jint>(
        Sec_PELIX_VerifySignature(static_cast<uint32_t>(rootKeyId), bytes_of(signature_block),
                                  static_cast<uint32_t>(blockLength), digest.get(), digest_length));
}

}  // extern "C"
