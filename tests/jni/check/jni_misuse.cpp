// Two native methods for checking the JVM's JNI checks: one uses JNI
// correctly, the other makes a call that -Xcheck:jni must warn about.
#include <jni.h>

extern "C" {

// Clean: checks for an exception after every call that can throw one.
JNIEXPORT jint JNICALL Java_pelixcheck_JniCheckNative_clean(JNIEnv *env, jclass) {
    jstring a = env->NewStringUTF("a");
    if (env->ExceptionCheck()) {
        return -1;
    }
    jstring b = env->NewStringUTF("b");
    if (env->ExceptionCheck()) {
        return -1;
    }
    env->DeleteLocalRef(a);
    env->DeleteLocalRef(b);
    return 0;
}

// Misuse: a JNI call while an exception is pending (FindClass of a class
// that does not exist throws), which -Xcheck:jni reports ("JNI call made with
// exception pending").  The exception is cleared before returning, so the
// Java side sees a normal return and only the JVM's check can tell.
JNIEXPORT jint JNICALL Java_pelixcheck_JniCheckNative_misuse(JNIEnv *env, jclass) {
    jclass missing = env->FindClass("pelixcheck/DoesNotExist");
    jstring s = env->NewStringUTF("called with an exception pending");
    env->ExceptionClear();
    if (missing != nullptr) {
        env->DeleteLocalRef(missing);
    }
    if (s != nullptr) {
        env->DeleteLocalRef(s);
    }
    return 0;
}
}
