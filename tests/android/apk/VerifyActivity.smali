# The check app's one class, for the APK's classes.dex (smali assembles it;
# Debian has no dexer for the Java form). VerifyActivity.java is the same
# class for the JVM: apk.sh requires both to have the same superclass, methods
# and calls.
.class public final Lcom/brisquane/security/pelix/apkcheck/VerifyActivity;
.super Landroid/app/Activity;
.source "VerifyActivity.java"

.method public constructor <init>()V
    .registers 1
    invoke-direct {p0}, Landroid/app/Activity;-><init>()V
    return-void
.end method

# verify(content, block): the verdict with the live root key (0); the
# verifier is closed on every path.
.method public static verify([B[B)I
    .registers 6
    new-instance v0, Lcom/brisquane/security/pelix/PelixVerifier;
    invoke-direct {v0}, Lcom/brisquane/security/pelix/PelixVerifier;-><init>()V
    :try_start
    const/4 v1, 0x0
    invoke-virtual {v0, p0, p1, v1}, Lcom/brisquane/security/pelix/PelixVerifier;->verify([B[BI)Lcom/brisquane/security/pelix/VerificationResult;
    move-result-object v1
    invoke-virtual {v1}, Lcom/brisquane/security/pelix/VerificationResult;->code()I
    move-result v1
    :try_end
    .catchall {:try_start .. :try_end} :catch_all
    invoke-virtual {v0}, Lcom/brisquane/security/pelix/PelixVerifier;->close()V
    return v1
    :catch_all
    move-exception v1
    invoke-virtual {v0}, Lcom/brisquane/security/pelix/PelixVerifier;->close()V
    throw v1
.end method

# onCreate: loads the library and shows its version label as the title.
.method protected onCreate(Landroid/os/Bundle;)V
    .registers 3
    invoke-super {p0, p1}, Landroid/app/Activity;->onCreate(Landroid/os/Bundle;)V
    invoke-static {}, Lcom/brisquane/security/pelix/PelixVerifier;->versionLabel()Ljava/lang/String;
    move-result-object v0
    invoke-virtual {p0, v0}, Lcom/brisquane/security/pelix/apkcheck/VerifyActivity;->setTitle(Ljava/lang/CharSequence;)V
    return-void
.end method
