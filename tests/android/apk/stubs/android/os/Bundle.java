package android.os;

/** Android's Bundle as the check app's onCreate names it: no member is used. */
public final class Bundle {
}
