#!/usr/bin/env python3
"""The built-in object list: number, short name, long name and OID of every object.

Running this script rewrites obj_dat.h (the table and its three indexes) and
include/openssl/nid.h (the SN_, LN_, NID_ and OBJ_ constants). Both are committed, so the
build does not need Python. Rows without an OID have None in the last column.
"""

import os
import re

ROWS = []


def row(nid, sn, ln, oid):
    ROWS.append((nid, sn, sn if ln is None else ln, oid))


def rows(first, base, items, same_ln=True):
    """Consecutive numbers whose OIDs are |base| followed by each item's last arc."""
    for i, (sn, arc) in enumerate(items):
        row(first + i, sn, None if same_ln else sn, None if arc is None else f"{base}.{arc}")


RSA = "1.2.840.113549"
PKCS1 = RSA + ".1.1"
PKCS5 = RSA + ".1.5"
PKCS7 = RSA + ".1.7"
PKCS9 = RSA + ".1.9"
SMIME = PKCS9 + ".16"
PKCS12 = RSA + ".1.12"
PKIX = "1.3.6.1.5.5.7"
NS = "2.16.840.1.113730"
MS = "1.3.6.1.4.1.311"
X500 = "2.5.4"
CE = "2.5.29"
NIST = "2.16.840.1.101.3.4"
X962 = "1.2.840.10045"
SECG = "1.3.132.0"
SET = "2.23.42"
PILOT = "0.9.2342.19200300.100"
GOST = "1.2.643.2.2"
CRYPTOCOM = "1.2.643.2.9"

row(1, "rsadsi", "RSA Data Security, Inc.", RSA)
row(2, "pkcs", "RSA Data Security, Inc. PKCS", RSA + ".1")
row(3, "MD2", "md2", RSA + ".2.2")
row(4, "MD5", "md5", RSA + ".2.5")
row(5, "RC4", "rc4", RSA + ".3.4")
row(6, "rsaEncryption", None, PKCS1 + ".1")
row(7, "RSA-MD2", "md2WithRSAEncryption", PKCS1 + ".2")
row(8, "RSA-MD5", "md5WithRSAEncryption", PKCS1 + ".4")
row(9, "PBE-MD2-DES", "pbeWithMD2AndDES-CBC", PKCS5 + ".1")
row(10, "PBE-MD5-DES", "pbeWithMD5AndDES-CBC", PKCS5 + ".3")
row(11, "X500", "directory services (X.500)", "2.5")
row(12, "X509", None, X500)
row(13, "CN", "commonName", X500 + ".3")
row(14, "C", "countryName", X500 + ".6")
row(15, "L", "localityName", X500 + ".7")
row(16, "ST", "stateOrProvinceName", X500 + ".8")
row(17, "O", "organizationName", X500 + ".10")
row(18, "OU", "organizationalUnitName", X500 + ".11")
row(19, "RSA", "rsa", "2.5.8.1.1")
row(20, "pkcs7", None, PKCS7)
rows(21, PKCS7, [("pkcs7-data", 1), ("pkcs7-signedData", 2), ("pkcs7-envelopedData", 3),
                 ("pkcs7-signedAndEnvelopedData", 4), ("pkcs7-digestData", 5),
                 ("pkcs7-encryptedData", 6)])
row(27, "pkcs3", None, RSA + ".1.3")
row(28, "dhKeyAgreement", None, RSA + ".1.3.1")
row(29, "DES-ECB", "des-ecb", "1.3.14.3.2.6")
row(30, "DES-CFB", "des-cfb", "1.3.14.3.2.9")
row(31, "DES-CBC", "des-cbc", "1.3.14.3.2.7")
row(32, "DES-EDE", "des-ede", "1.3.14.3.2.17")
row(33, "DES-EDE3", "des-ede3", None)
row(34, "IDEA-CBC", "idea-cbc", "1.3.6.1.4.1.188.7.1.1.2")
row(35, "IDEA-CFB", "idea-cfb", None)
row(36, "IDEA-ECB", "idea-ecb", None)
row(37, "RC2-CBC", "rc2-cbc", RSA + ".3.2")
row(38, "RC2-ECB", "rc2-ecb", None)
row(39, "RC2-CFB", "rc2-cfb", None)
row(40, "RC2-OFB", "rc2-ofb", None)
row(41, "SHA", "sha", "1.3.14.3.2.18")
row(42, "RSA-SHA", "shaWithRSAEncryption", "1.3.14.3.2.15")
row(43, "DES-EDE-CBC", "des-ede-cbc", None)
row(44, "DES-EDE3-CBC", "des-ede3-cbc", RSA + ".3.7")
row(45, "DES-OFB", "des-ofb", "1.3.14.3.2.8")
row(46, "IDEA-OFB", "idea-ofb", None)
row(47, "pkcs9", None, PKCS9)
rows(48, PKCS9, [("emailAddress", 1), ("unstructuredName", 2), ("contentType", 3),
                 ("messageDigest", 4), ("signingTime", 5), ("countersignature", 6),
                 ("challengePassword", 7), ("unstructuredAddress", 8),
                 ("extendedCertificateAttributes", 9)])
row(57, "Netscape", "Netscape Communications Corp.", NS)
row(58, "nsCertExt", "Netscape Certificate Extension", NS + ".1")
row(59, "nsDataType", "Netscape Data Type", NS + ".2")
row(60, "DES-EDE-CFB", "des-ede-cfb", None)
row(61, "DES-EDE3-CFB", "des-ede3-cfb", None)
row(62, "DES-EDE-OFB", "des-ede-ofb", None)
row(63, "DES-EDE3-OFB", "des-ede3-ofb", None)
row(64, "SHA1", "sha1", "1.3.14.3.2.26")
row(65, "RSA-SHA1", "sha1WithRSAEncryption", PKCS1 + ".5")
row(66, "DSA-SHA", "dsaWithSHA", "1.3.14.3.2.13")
row(67, "DSA-old", "dsaEncryption-old", "1.3.14.3.2.12")
row(68, "PBE-SHA1-RC2-64", "pbeWithSHA1AndRC2-CBC", PKCS5 + ".11")
row(69, "PBKDF2", None, PKCS5 + ".12")
row(70, "DSA-SHA1-old", "dsaWithSHA1-old", "1.3.14.3.2.27")
row(71, "nsCertType", "Netscape Cert Type", NS + ".1.1")
row(72, "nsBaseUrl", "Netscape Base Url", NS + ".1.2")
row(73, "nsRevocationUrl", "Netscape Revocation Url", NS + ".1.3")
row(74, "nsCaRevocationUrl", "Netscape CA Revocation Url", NS + ".1.4")
row(75, "nsRenewalUrl", "Netscape Renewal Url", NS + ".1.7")
row(76, "nsCaPolicyUrl", "Netscape CA Policy Url", NS + ".1.8")
row(77, "nsSslServerName", "Netscape SSL Server Name", NS + ".1.12")
row(78, "nsComment", "Netscape Comment", NS + ".1.13")
row(79, "nsCertSequence", "Netscape Certificate Sequence", NS + ".2.5")
row(80, "DESX-CBC", "desx-cbc", None)
row(81, "id-ce", None, CE)
row(82, "subjectKeyIdentifier", "X509v3 Subject Key Identifier", CE + ".14")
row(83, "keyUsage", "X509v3 Key Usage", CE + ".15")
row(84, "privateKeyUsagePeriod", "X509v3 Private Key Usage Period", CE + ".16")
row(85, "subjectAltName", "X509v3 Subject Alternative Name", CE + ".17")
row(86, "issuerAltName", "X509v3 Issuer Alternative Name", CE + ".18")
row(87, "basicConstraints", "X509v3 Basic Constraints", CE + ".19")
row(88, "crlNumber", "X509v3 CRL Number", CE + ".20")
row(89, "certificatePolicies", "X509v3 Certificate Policies", CE + ".32")
row(90, "authorityKeyIdentifier", "X509v3 Authority Key Identifier", CE + ".35")
row(91, "BF-CBC", "bf-cbc", "1.3.6.1.4.1.3029.1.2")
row(92, "BF-ECB", "bf-ecb", None)
row(93, "BF-CFB", "bf-cfb", None)
row(94, "BF-OFB", "bf-ofb", None)
row(95, "MDC2", "mdc2", "2.5.8.3.101")
row(96, "RSA-MDC2", "mdc2WithRSA", "2.5.8.3.100")
row(97, "RC4-40", "rc4-40", None)
row(98, "RC2-40-CBC", "rc2-40-cbc", None)
row(99, "GN", "givenName", X500 + ".42")
row(100, "SN", "surname", X500 + ".4")
row(101, "initials", None, X500 + ".43")
row(103, "crlDistributionPoints", "X509v3 CRL Distribution Points", CE + ".31")
row(104, "RSA-NP-MD5", "md5WithRSA", "1.3.14.3.2.3")
row(105, "serialNumber", None, X500 + ".5")
row(106, "title", None, X500 + ".12")
row(107, "description", None, X500 + ".13")
row(108, "CAST5-CBC", "cast5-cbc", "1.2.840.113533.7.66.10")
row(109, "CAST5-ECB", "cast5-ecb", None)
row(110, "CAST5-CFB", "cast5-cfb", None)
row(111, "CAST5-OFB", "cast5-ofb", None)
row(112, "pbeWithMD5AndCast5CBC", None, "1.2.840.113533.7.66.12")
row(113, "DSA-SHA1", "dsaWithSHA1", "1.2.840.10040.4.3")
row(114, "MD5-SHA1", "md5-sha1", None)
row(115, "RSA-SHA1-2", "sha1WithRSA", "1.3.14.3.2.29")
row(116, "DSA", "dsaEncryption", "1.2.840.10040.4.1")
row(117, "RIPEMD160", "ripemd160", "1.3.36.3.2.1")
row(119, "RSA-RIPEMD160", "ripemd160WithRSA", "1.3.36.3.3.1.2")
row(120, "RC5-CBC", "rc5-cbc", RSA + ".3.8")
row(121, "RC5-ECB", "rc5-ecb", None)
row(122, "RC5-CFB", "rc5-cfb", None)
row(123, "RC5-OFB", "rc5-ofb", None)
row(125, "ZLIB", "zlib compression", SMIME + ".3.8")
row(126, "extendedKeyUsage", "X509v3 Extended Key Usage", CE + ".37")
row(127, "PKIX", None, PKIX)
row(128, "id-kp", None, PKIX + ".3")
row(129, "serverAuth", "TLS Web Server Authentication", PKIX + ".3.1")
row(130, "clientAuth", "TLS Web Client Authentication", PKIX + ".3.2")
row(131, "codeSigning", "Code Signing", PKIX + ".3.3")
row(132, "emailProtection", "E-mail Protection", PKIX + ".3.4")
row(133, "timeStamping", "Time Stamping", PKIX + ".3.8")
row(134, "msCodeInd", "Microsoft Individual Code Signing", MS + ".2.1.21")
row(135, "msCodeCom", "Microsoft Commercial Code Signing", MS + ".2.1.22")
row(136, "msCTLSign", "Microsoft Trust List Signing", MS + ".10.3.1")
row(137, "msSGC", "Microsoft Server Gated Crypto", MS + ".10.3.3")
row(138, "msEFS", "Microsoft Encrypted File System", MS + ".10.3.4")
row(139, "nsSGC", "Netscape Server Gated Crypto", NS + ".4.1")
row(140, "deltaCRL", "X509v3 Delta CRL Indicator", CE + ".27")
row(141, "CRLReason", "X509v3 CRL Reason Code", CE + ".21")
row(142, "invalidityDate", "Invalidity Date", CE + ".24")
row(143, "SXNetID", "Strong Extranet ID", "1.3.101.1.4.1")
row(144, "PBE-SHA1-RC4-128", "pbeWithSHA1And128BitRC4", PKCS12 + ".1.1")
row(145, "PBE-SHA1-RC4-40", "pbeWithSHA1And40BitRC4", PKCS12 + ".1.2")
row(146, "PBE-SHA1-3DES", "pbeWithSHA1And3-KeyTripleDES-CBC", PKCS12 + ".1.3")
row(147, "PBE-SHA1-2DES", "pbeWithSHA1And2-KeyTripleDES-CBC", PKCS12 + ".1.4")
row(148, "PBE-SHA1-RC2-128", "pbeWithSHA1And128BitRC2-CBC", PKCS12 + ".1.5")
row(149, "PBE-SHA1-RC2-40", "pbeWithSHA1And40BitRC2-CBC", PKCS12 + ".1.6")
rows(150, PKCS12 + ".10.1", [("keyBag", 1), ("pkcs8ShroudedKeyBag", 2), ("certBag", 3),
                             ("crlBag", 4), ("secretBag", 5), ("safeContentsBag", 6)])
row(156, "friendlyName", None, PKCS9 + ".20")
row(157, "localKeyID", None, PKCS9 + ".21")
row(158, "x509Certificate", None, PKCS9 + ".22.1")
row(159, "sdsiCertificate", None, PKCS9 + ".22.2")
row(160, "x509Crl", None, PKCS9 + ".23.1")
row(161, "PBES2", None, PKCS5 + ".13")
row(162, "PBMAC1", None, PKCS5 + ".14")
row(163, "hmacWithSHA1", None, RSA + ".2.7")
row(164, "id-qt-cps", "Policy Qualifier CPS", PKIX + ".2.1")
row(165, "id-qt-unotice", "Policy Qualifier User Notice", PKIX + ".2.2")
row(166, "RC2-64-CBC", "rc2-64-cbc", None)
row(167, "SMIME-CAPS", "S/MIME Capabilities", PKCS9 + ".15")
row(168, "PBE-MD2-RC2-64", "pbeWithMD2AndRC2-CBC", PKCS5 + ".4")
row(169, "PBE-MD5-RC2-64", "pbeWithMD5AndRC2-CBC", PKCS5 + ".6")
row(170, "PBE-SHA1-DES", "pbeWithSHA1AndDES-CBC", PKCS5 + ".10")
row(171, "msExtReq", "Microsoft Extension Request", MS + ".2.1.14")
row(172, "extReq", "Extension Request", PKCS9 + ".14")
row(173, "name", None, X500 + ".41")
row(174, "dnQualifier", None, X500 + ".46")
row(175, "id-pe", None, PKIX + ".1")
row(176, "id-ad", None, PKIX + ".48")
row(177, "authorityInfoAccess", "Authority Information Access", PKIX + ".1.1")
row(178, "OCSP", None, PKIX + ".48.1")
row(179, "caIssuers", "CA Issuers", PKIX + ".48.2")
row(180, "OCSPSigning", "OCSP Signing", PKIX + ".3.9")
row(181, "ISO", "iso", None)
row(182, "member-body", "ISO Member Body", "1.2")
row(183, "ISO-US", "ISO US Member Body", "1.2.840")
row(184, "X9-57", "X9.57", "1.2.840.10040")
row(185, "X9cm", "X9.57 CM ?", "1.2.840.10040.4")
row(186, "pkcs1", None, PKCS1)
row(187, "pkcs5", None, PKCS5)
row(188, "SMIME", "S/MIME", SMIME)
rows(189, SMIME, [("id-smime-mod", 0), ("id-smime-ct", 1), ("id-smime-aa", 2),
                  ("id-smime-alg", 3), ("id-smime-cd", 4), ("id-smime-spq", 5),
                  ("id-smime-cti", 6)])
rows(196, SMIME + ".0", [("id-smime-mod-cms", 1), ("id-smime-mod-ess", 2),
                         ("id-smime-mod-oid", 3), ("id-smime-mod-msg-v3", 4),
                         ("id-smime-mod-ets-eSignature-88", 5),
                         ("id-smime-mod-ets-eSignature-97", 6),
                         ("id-smime-mod-ets-eSigPolicy-88", 7),
                         ("id-smime-mod-ets-eSigPolicy-97", 8)])
rows(204, SMIME + ".1", [("id-smime-ct-receipt", 1), ("id-smime-ct-authData", 2),
                         ("id-smime-ct-publishCert", 3), ("id-smime-ct-TSTInfo", 4),
                         ("id-smime-ct-TDTInfo", 5), ("id-smime-ct-contentInfo", 6),
                         ("id-smime-ct-DVCSRequestData", 7),
                         ("id-smime-ct-DVCSResponseData", 8)])
rows(212, SMIME + ".2", [(n, i + 1) for i, n in enumerate([
    "id-smime-aa-receiptRequest", "id-smime-aa-securityLabel", "id-smime-aa-mlExpandHistory",
    "id-smime-aa-contentHint", "id-smime-aa-msgSigDigest", "id-smime-aa-encapContentType",
    "id-smime-aa-contentIdentifier", "id-smime-aa-macValue", "id-smime-aa-equivalentLabels",
    "id-smime-aa-contentReference", "id-smime-aa-encrypKeyPref",
    "id-smime-aa-signingCertificate", "id-smime-aa-smimeEncryptCerts",
    "id-smime-aa-timeStampToken", "id-smime-aa-ets-sigPolicyId",
    "id-smime-aa-ets-commitmentType", "id-smime-aa-ets-signerLocation",
    "id-smime-aa-ets-signerAttr", "id-smime-aa-ets-otherSigCert",
    "id-smime-aa-ets-contentTimestamp", "id-smime-aa-ets-CertificateRefs",
    "id-smime-aa-ets-RevocationRefs", "id-smime-aa-ets-certValues",
    "id-smime-aa-ets-revocationValues", "id-smime-aa-ets-escTimeStamp",
    "id-smime-aa-ets-certCRLTimestamp", "id-smime-aa-ets-archiveTimeStamp",
    "id-smime-aa-signatureType", "id-smime-aa-dvcs-dvc"])])
rows(241, SMIME + ".3", [(n, i + 1) for i, n in enumerate([
    "id-smime-alg-ESDHwith3DES", "id-smime-alg-ESDHwithRC2", "id-smime-alg-3DESwrap",
    "id-smime-alg-RC2wrap", "id-smime-alg-ESDH", "id-smime-alg-CMS3DESwrap",
    "id-smime-alg-CMSRC2wrap"])])
row(248, "id-smime-cd-ldap", None, SMIME + ".4.1")
row(249, "id-smime-spq-ets-sqt-uri", None, SMIME + ".5.1")
row(250, "id-smime-spq-ets-sqt-unotice", None, SMIME + ".5.2")
rows(251, SMIME + ".6", [(n, i + 1) for i, n in enumerate([
    "id-smime-cti-ets-proofOfOrigin", "id-smime-cti-ets-proofOfReceipt",
    "id-smime-cti-ets-proofOfDelivery", "id-smime-cti-ets-proofOfSender",
    "id-smime-cti-ets-proofOfApproval", "id-smime-cti-ets-proofOfCreation"])])
row(257, "MD4", "md4", RSA + ".2.4")
row(258, "id-pkix-mod", None, PKIX + ".0")
rows(259, PKIX, [("id-qt", 2), ("id-it", 4), ("id-pkip", 5), ("id-alg", 6), ("id-cmc", 7),
                 ("id-on", 8), ("id-pda", 9), ("id-aca", 10), ("id-qcs", 11),
                 ("id-cct", 12)])
rows(269, PKIX + ".0", [(n, i + 1) for i, n in enumerate([
    "id-pkix1-explicit-88", "id-pkix1-implicit-88", "id-pkix1-explicit-93",
    "id-pkix1-implicit-93", "id-mod-crmf", "id-mod-cmc", "id-mod-kea-profile-88",
    "id-mod-kea-profile-93", "id-mod-cmp", "id-mod-qualified-cert-88",
    "id-mod-qualified-cert-93", "id-mod-attribute-cert", "id-mod-timestamp-protocol",
    "id-mod-ocsp", "id-mod-dvcs", "id-mod-cmp2000"])])
row(285, "biometricInfo", "Biometric Info", PKIX + ".1.2")
row(286, "qcStatements", None, PKIX + ".1.3")
row(287, "ac-auditEntity", None, PKIX + ".1.4")
row(288, "ac-targeting", None, PKIX + ".1.5")
row(289, "aaControls", None, PKIX + ".1.6")
row(290, "sbgp-ipAddrBlock", None, PKIX + ".1.7")
row(291, "sbgp-autonomousSysNum", None, PKIX + ".1.8")
row(292, "sbgp-routerIdentifier", None, PKIX + ".1.9")
row(293, "textNotice", None, PKIX + ".2.3")
row(294, "ipsecEndSystem", "IPSec End System", PKIX + ".3.5")
row(295, "ipsecTunnel", "IPSec Tunnel", PKIX + ".3.6")
row(296, "ipsecUser", "IPSec User", PKIX + ".3.7")
row(297, "DVCS", "dvcs", PKIX + ".3.10")
rows(298, PKIX + ".4", [(n, i + 1) for i, n in enumerate([
    "id-it-caProtEncCert", "id-it-signKeyPairTypes", "id-it-encKeyPairTypes",
    "id-it-preferredSymmAlg", "id-it-caKeyUpdateInfo", "id-it-currentCRL",
    "id-it-unsupportedOIDs", "id-it-subscriptionRequest", "id-it-subscriptionResponse",
    "id-it-keyPairParamReq", "id-it-keyPairParamRep", "id-it-revPassphrase",
    "id-it-implicitConfirm", "id-it-confirmWaitTime", "id-it-origPKIMessage"])])
row(313, "id-regCtrl", None, PKIX + ".5.1")
row(314, "id-regInfo", None, PKIX + ".5.2")
rows(315, PKIX + ".5.1", [(n, i + 1) for i, n in enumerate([
    "id-regCtrl-regToken", "id-regCtrl-authenticator", "id-regCtrl-pkiPublicationInfo",
    "id-regCtrl-pkiArchiveOptions", "id-regCtrl-oldCertID", "id-regCtrl-protocolEncrKey"])])
row(321, "id-regInfo-utf8Pairs", None, PKIX + ".5.2.1")
row(322, "id-regInfo-certReq", None, PKIX + ".5.2.2")
rows(323, PKIX + ".6", [("id-alg-des40", 1), ("id-alg-noSignature", 2),
                        ("id-alg-dh-sig-hmac-sha1", 3), ("id-alg-dh-pop", 4)])
rows(327, PKIX + ".7", [
    ("id-cmc-statusInfo", 1), ("id-cmc-identification", 2), ("id-cmc-identityProof", 3),
    ("id-cmc-dataReturn", 4), ("id-cmc-transactionId", 5), ("id-cmc-senderNonce", 6),
    ("id-cmc-recipientNonce", 7), ("id-cmc-addExtensions", 8), ("id-cmc-encryptedPOP", 9),
    ("id-cmc-decryptedPOP", 10), ("id-cmc-lraPOPWitness", 11), ("id-cmc-getCert", 15),
    ("id-cmc-getCRL", 16), ("id-cmc-revokeRequest", 17), ("id-cmc-regInfo", 18),
    ("id-cmc-responseInfo", 19), ("id-cmc-queryPending", 21), ("id-cmc-popLinkRandom", 22),
    ("id-cmc-popLinkWitness", 23), ("id-cmc-confirmCertAcceptance", 24)])
row(347, "id-on-personalData", None, PKIX + ".8.1")
row(348, "id-pda-dateOfBirth", None, PKIX + ".9.1")
row(349, "id-pda-placeOfBirth", None, PKIX + ".9.2")
row(351, "id-pda-gender", None, PKIX + ".9.3")
row(352, "id-pda-countryOfCitizenship", None, PKIX + ".9.4")
row(353, "id-pda-countryOfResidence", None, PKIX + ".9.5")
rows(354, PKIX + ".10", [("id-aca-authenticationInfo", 1), ("id-aca-accessIdentity", 2),
                         ("id-aca-chargingIdentity", 3), ("id-aca-group", 4),
                         ("id-aca-role", 5)])
row(359, "id-qcs-pkixQCSyntax-v1", None, PKIX + ".11.1")
row(360, "id-cct-crs", None, PKIX + ".12.1")
row(361, "id-cct-PKIData", None, PKIX + ".12.2")
row(362, "id-cct-PKIResponse", None, PKIX + ".12.3")
row(363, "ad_timestamping", "AD Time Stamping", PKIX + ".48.3")
row(364, "AD_DVCS", "ad dvcs", PKIX + ".48.4")
row(365, "basicOCSPResponse", "Basic OCSP Response", PKIX + ".48.1.1")
row(366, "Nonce", "OCSP Nonce", PKIX + ".48.1.2")
row(367, "CrlID", "OCSP CRL ID", PKIX + ".48.1.3")
row(368, "acceptableResponses", "Acceptable OCSP Responses", PKIX + ".48.1.4")
row(369, "noCheck", "OCSP No Check", PKIX + ".48.1.5")
row(370, "archiveCutoff", "OCSP Archive Cutoff", PKIX + ".48.1.6")
row(371, "serviceLocator", "OCSP Service Locator", PKIX + ".48.1.7")
row(372, "extendedStatus", "Extended OCSP Status", PKIX + ".48.1.8")
row(373, "valid", None, PKIX + ".48.1.9")
row(374, "path", None, PKIX + ".48.1.10")
row(375, "trustRoot", "Trust Root", PKIX + ".48.1.11")
row(376, "algorithm", None, "1.3.14.3.2")
row(377, "rsaSignature", None, "1.3.14.3.2.11")
row(378, "X500algorithms", "directory services - algorithms", "2.5.8")
row(379, "ORG", "org", "1.3")
row(380, "DOD", "dod", "1.3.6")
row(381, "IANA", "iana", "1.3.6.1")
row(382, "directory", "Directory", "1.3.6.1.1")
row(383, "mgmt", "Management", "1.3.6.1.2")
row(384, "experimental", "Experimental", "1.3.6.1.3")
row(385, "private", "Private", "1.3.6.1.4")
row(386, "security", "Security", "1.3.6.1.5")
row(387, "snmpv2", "SNMPv2", "1.3.6.1.6")
row(388, "Mail", "Mail", "1.3.6.1.7")
row(389, "enterprises", "Enterprises", "1.3.6.1.4.1")
row(390, "dcobject", "dcObject", "1.3.6.1.4.1.1466.344")
row(391, "DC", "domainComponent", PILOT + ".1.25")
row(392, "domain", "Domain", PILOT + ".4.13")
row(394, "selected-attribute-types", "Selected Attribute Types", "2.5.1.5")
row(395, "clearance", None, "2.5.1.5.55")
row(396, "RSA-MD4", "md4WithRSAEncryption", PKCS1 + ".3")
row(397, "ac-proxying", None, PKIX + ".1.10")
row(398, "subjectInfoAccess", "Subject Information Access", PKIX + ".1.11")
row(399, "id-aca-encAttrs", None, PKIX + ".10.6")
row(400, "role", None, X500 + ".72")
row(401, "policyConstraints", "X509v3 Policy Constraints", CE + ".36")
row(402, "targetInformation", "X509v3 AC Targeting", CE + ".55")
row(403, "noRevAvail", "X509v3 No Revocation Available", CE + ".56")
row(405, "ansi-X9-62", "ANSI X9.62", X962)
row(406, "prime-field", None, X962 + ".1.1")
row(407, "characteristic-two-field", None, X962 + ".1.2")
row(408, "id-ecPublicKey", None, X962 + ".2.1")
rows(409, X962 + ".3.1", [("prime192v1", 1), ("prime192v2", 2), ("prime192v3", 3),
                          ("prime239v1", 4), ("prime239v2", 5), ("prime239v3", 6),
                          ("prime256v1", 7)])
row(416, "ecdsa-with-SHA1", None, X962 + ".4.1")
row(417, "CSPName", "Microsoft CSP Name", MS + ".17.1")
for i, (bits, base) in enumerate([(128, 1), (192, 21), (256, 41)]):
    for j, mode in enumerate(["ECB", "CBC", "OFB", "CFB"]):
        row(418 + 4 * i + j, f"AES-{bits}-{mode}", f"aes-{bits}-{mode.lower()}",
            f"{NIST}.1.{base + j}")
row(430, "holdInstructionCode", "Hold Instruction Code", CE + ".23")
row(431, "holdInstructionNone", "Hold Instruction None", "1.2.840.10040.2.1")
row(432, "holdInstructionCallIssuer", "Hold Instruction Call Issuer", "1.2.840.10040.2.2")
row(433, "holdInstructionReject", "Hold Instruction Reject", "1.2.840.10040.2.3")
row(434, "data", None, "0.9")
row(435, "pss", None, "0.9.2342")
row(436, "ucl", None, "0.9.2342.19200300")
row(437, "pilot", None, PILOT)
row(438, "pilotAttributeType", None, PILOT + ".1")
row(439, "pilotAttributeSyntax", None, PILOT + ".3")
row(440, "pilotObjectClass", None, PILOT + ".4")
row(441, "pilotGroups", None, PILOT + ".10")
row(442, "iA5StringSyntax", None, PILOT + ".3.4")
row(443, "caseIgnoreIA5StringSyntax", None, PILOT + ".3.5")
rows(444, PILOT + ".4", [
    ("pilotObject", 3), ("pilotPerson", 4), ("account", 5), ("document", 6), ("room", 7),
    ("documentSeries", 9), ("rFC822localPart", 14), ("dNSDomain", 15),
    ("domainRelatedObject", 17), ("friendlyCountry", 18), ("simpleSecurityObject", 19),
    ("pilotOrganization", 20), ("pilotDSA", 21), ("qualityLabelledData", 22)])
row(458, "UID", "userId", PILOT + ".1.1")
row(459, "textEncodedORAddress", None, PILOT + ".1.2")
row(460, "mail", "rfc822Mailbox", PILOT + ".1.3")
rows(461, PILOT + ".1", [
    ("info", 4), ("favouriteDrink", 5), ("roomNumber", 6), ("photo", 7), ("userClass", 8),
    ("host", 9), ("manager", 10), ("documentIdentifier", 11), ("documentTitle", 12),
    ("documentVersion", 13), ("documentAuthor", 14), ("documentLocation", 15),
    ("homeTelephoneNumber", 20), ("secretary", 21), ("otherMailbox", 22),
    ("lastModifiedTime", 23), ("lastModifiedBy", 24), ("aRecord", 26),
    ("pilotAttributeType27", 27), ("mXRecord", 28), ("nSRecord", 29), ("sOARecord", 30),
    ("cNAMERecord", 31), ("associatedDomain", 37), ("associatedName", 38),
    ("homePostalAddress", 39), ("personalTitle", 40), ("mobileTelephoneNumber", 41),
    ("pagerTelephoneNumber", 42), ("friendlyCountryName", 43),
    ("organizationalStatus", 45), ("janetMailbox", 46), ("mailPreferenceOption", 47),
    ("buildingName", 48), ("dSAQuality", 49), ("singleLevelQuality", 50),
    ("subtreeMinimumQuality", 51), ("subtreeMaximumQuality", 52),
    ("personalSignature", 53), ("dITRedirect", 54), ("audio", 55),
    ("documentPublisher", 56)])
row(503, "x500UniqueIdentifier", None, X500 + ".45")
row(504, "mime-mhs", "MIME MHS", "1.3.6.1.7.1")
row(505, "mime-mhs-headings", None, "1.3.6.1.7.1.1")
row(506, "mime-mhs-bodies", None, "1.3.6.1.7.1.2")
row(507, "id-hex-partial-message", None, "1.3.6.1.7.1.1.1")
row(508, "id-hex-multipart-message", None, "1.3.6.1.7.1.1.2")
row(509, "generationQualifier", None, X500 + ".44")
row(510, "pseudonym", None, X500 + ".65")
row(512, "id-set", "Secure Electronic Transactions", SET)
row(513, "set-ctype", "content types", SET + ".0")
row(514, "set-msgExt", "message extensions", SET + ".1")
row(515, "set-attr", None, SET + ".3")
row(516, "set-policy", None, SET + ".5")
row(517, "set-certExt", "certificate extensions", SET + ".7")
row(518, "set-brand", None, SET + ".8")
SETCT = [
    "PANData", "PANToken", "PANOnly", "OIData", "PI", "PIData", "PIDataUnsigned",
    "HODInput", "AuthResBaggage", "AuthRevReqBaggage", "AuthRevResBaggage", "CapTokenSeq",
    "PInitResData", "PI-TBS", "PResData", "AuthReqTBS", "AuthResTBS", "AuthResTBSX",
    "AuthTokenTBS", "CapTokenData", "CapTokenTBS", "AcqCardCodeMsg", "AuthRevReqTBS",
    "AuthRevResData", "AuthRevResTBS", "CapReqTBS", "CapReqTBSX", "CapResData",
    "CapRevReqTBS", "CapRevReqTBSX", "CapRevResData", "CredReqTBS", "CredReqTBSX",
    "CredResData", "CredRevReqTBS", "CredRevReqTBSX", "CredRevResData", "PCertReqData",
    "PCertResTBS", "BatchAdminReqData", "BatchAdminResData", "CardCInitResTBS",
    "MeAqCInitResTBS", "RegFormResTBS", "CertReqData", "CertReqTBS", "CertResData",
    "CertInqReqTBS", "ErrorTBS", "PIDualSignedTBE", "PIUnsignedTBE", "AuthReqTBE",
    "AuthResTBE", "AuthResTBEX", "AuthTokenTBE", "CapTokenTBE", "CapTokenTBEX",
    "AcqCardCodeMsgTBE", "AuthRevReqTBE", "AuthRevResTBE", "AuthRevResTBEB", "CapReqTBE",
    "CapReqTBEX", "CapResTBE", "CapRevReqTBE", "CapRevReqTBEX", "CapRevResTBE",
    "CredReqTBE", "CredReqTBEX", "CredResTBE", "CredRevReqTBE", "CredRevReqTBEX",
    "CredRevResTBE", "BatchAdminReqTBE", "BatchAdminResTBE", "RegFormReqTBE", "CertReqTBE",
    "CertReqTBEX", "CertResTBE", "CRLNotificationTBS", "CRLNotificationResTBS",
    "BCIDistributionTBS"]
for i, name in enumerate(SETCT):
    # Arc 15 of the content types was never assigned.
    row(519 + i, "setct-" + name, None, f"{SET}.0.{i if i < 15 else i + 1}")
row(601, "setext-genCrypt", "generic cryptogram", SET + ".1.1")
row(602, "setext-miAuth", "merchant initiated auth", SET + ".1.3")
row(603, "setext-pinSecure", None, SET + ".1.4")
row(604, "setext-pinAny", None, SET + ".1.5")
row(605, "setext-track2", None, SET + ".1.7")
row(606, "setext-cv", "additional verification", SET + ".1.8")
row(607, "set-policy-root", None, SET + ".5.0")
rows(608, SET + ".7", [(n, i) for i, n in enumerate([
    "setCext-hashedRoot", "setCext-certType", "setCext-merchData", "setCext-cCertRequired",
    "setCext-tunneling", "setCext-setExt", "setCext-setQualf", "setCext-PGWYcapabilities",
    "setCext-TokenIdentifier", "setCext-Track2Data", "setCext-TokenType",
    "setCext-IssuerCapabilities"])])
rows(620, SET + ".3", [("setAttr-Cert", 0), ("setAttr-PGWYcap", 1), ("setAttr-TokenType", 2),
                       ("setAttr-IssCap", 3), ("set-rootKeyThumb", "0.0"),
                       ("set-addPolicy", "0.1"), ("setAttr-Token-EMV", "2.1"),
                       ("setAttr-Token-B0Prime", "2.2"), ("setAttr-IssCap-CVM", "3.3"),
                       ("setAttr-IssCap-T2", "3.4"), ("setAttr-IssCap-Sig", "3.5"),
                       ("setAttr-GenCryptgrm", "3.3.1"), ("setAttr-T2Enc", "3.4.1"),
                       ("setAttr-T2cleartxt", "3.4.2"), ("setAttr-TokICCsig", "3.5.1"),
                       ("setAttr-SecDevSig", "3.5.2")])
rows(636, SET + ".8", [("set-brand-IATA-ATA", 1), ("set-brand-Diners", 30),
                       ("set-brand-AmericanExpress", 34), ("set-brand-JCB", 35),
                       ("set-brand-Visa", 4), ("set-brand-MasterCard", 5),
                       ("set-brand-Novus", 6011)])
row(643, "DES-CDMF", "des-cdmf", RSA + ".3.10")
row(644, "rsaOAEPEncryptionSET", None, PKCS1 + ".6")
row(645, "ITU-T", "itu-t", None)
row(646, "JOINT-ISO-ITU-T", "joint-iso-itu-t", None)
row(647, "international-organizations", "International Organizations", "2.23")
row(648, "msSmartcardLogin", "Microsoft Smartcard Login", MS + ".20.2.2")
row(649, "msUPN", "Microsoft User Principal Name", MS + ".20.2.3")
for i, (name, ln) in enumerate([
        ("AES-128-CFB1", "aes-128-cfb1"), ("AES-192-CFB1", "aes-192-cfb1"),
        ("AES-256-CFB1", "aes-256-cfb1"), ("AES-128-CFB8", "aes-128-cfb8"),
        ("AES-192-CFB8", "aes-192-cfb8"), ("AES-256-CFB8", "aes-256-cfb8"),
        ("DES-CFB1", "des-cfb1"), ("DES-CFB8", "des-cfb8"),
        ("DES-EDE3-CFB1", "des-ede3-cfb1"), ("DES-EDE3-CFB8", "des-ede3-cfb8")]):
    row(650 + i, name, ln, None)
row(660, "street", "streetAddress", X500 + ".9")
row(661, "postalCode", None, X500 + ".17")
row(662, "id-ppl", None, PKIX + ".21")
row(663, "proxyCertInfo", "Proxy Certificate Information", PKIX + ".1.14")
row(664, "id-ppl-anyLanguage", "Any language", PKIX + ".21.0")
row(665, "id-ppl-inheritAll", "Inherit all", PKIX + ".21.1")
row(666, "nameConstraints", "X509v3 Name Constraints", CE + ".30")
row(667, "id-ppl-independent", "Independent", PKIX + ".21.2")
row(668, "RSA-SHA256", "sha256WithRSAEncryption", PKCS1 + ".11")
row(669, "RSA-SHA384", "sha384WithRSAEncryption", PKCS1 + ".12")
row(670, "RSA-SHA512", "sha512WithRSAEncryption", PKCS1 + ".13")
row(671, "RSA-SHA224", "sha224WithRSAEncryption", PKCS1 + ".14")
row(672, "SHA256", "sha256", NIST + ".2.1")
row(673, "SHA384", "sha384", NIST + ".2.2")
row(674, "SHA512", "sha512", NIST + ".2.3")
row(675, "SHA224", "sha224", NIST + ".2.4")
row(676, "identified-organization", None, "1.3")
row(677, "certicom-arc", None, "1.3.132")
row(678, "wap", None, "2.23.43")
row(679, "wap-wsg", None, "2.23.43.1")
row(680, "id-characteristic-two-basis", None, X962 + ".1.2.3")
row(681, "onBasis", None, X962 + ".1.2.3.1")
row(682, "tpBasis", None, X962 + ".1.2.3.2")
row(683, "ppBasis", None, X962 + ".1.2.3.3")
rows(684, X962 + ".3.0", [(n, i + 1) for i, n in enumerate([
    "c2pnb163v1", "c2pnb163v2", "c2pnb163v3", "c2pnb176v1", "c2tnb191v1", "c2tnb191v2",
    "c2tnb191v3", "c2onb191v4", "c2onb191v5", "c2pnb208w1", "c2tnb239v1", "c2tnb239v2",
    "c2tnb239v3", "c2onb239v4", "c2onb239v5", "c2pnb272w1", "c2pnb304w1", "c2tnb359v1",
    "c2pnb368w1", "c2tnb431r1"])])
rows(704, SECG, [
    ("secp112r1", 6), ("secp112r2", 7), ("secp128r1", 28), ("secp128r2", 29),
    ("secp160k1", 9), ("secp160r1", 8), ("secp160r2", 30), ("secp192k1", 31),
    ("secp224k1", 32), ("secp224r1", 33), ("secp256k1", 10), ("secp384r1", 34),
    ("secp521r1", 35), ("sect113r1", 4), ("sect113r2", 5), ("sect131r1", 22),
    ("sect131r2", 23), ("sect163k1", 1), ("sect163r1", 2), ("sect163r2", 15),
    ("sect193r1", 24), ("sect193r2", 25), ("sect233k1", 26), ("sect233r1", 27),
    ("sect239k1", 3), ("sect283k1", 16), ("sect283r1", 17), ("sect409k1", 36),
    ("sect409r1", 37), ("sect571k1", 38), ("sect571r1", 39)])
rows(735, "2.23.43.1.4", [("wap-wsg-idm-ecid-wtls1", 1)] +
     [(f"wap-wsg-idm-ecid-wtls{n}", n) for n in range(3, 13)])
row(746, "anyPolicy", "X509v3 Any Policy", CE + ".32.0")
row(747, "policyMappings", "X509v3 Policy Mappings", CE + ".33")
row(748, "inhibitAnyPolicy", "X509v3 Inhibit Any Policy", CE + ".54")
row(749, "Oakley-EC2N-3", "ipsec3", None)
row(750, "Oakley-EC2N-4", "ipsec4", None)
for i, bits in enumerate([128, 192, 256]):
    row(751 + i, f"CAMELLIA-{bits}-CBC", f"camellia-{bits}-cbc", f"1.2.392.200011.61.1.1.1.{2 + i}")
CAM = "0.3.4401.5.3.1.9"
for i, bits in enumerate([128, 192, 256]):
    row(754 + i, f"CAMELLIA-{bits}-ECB", f"camellia-{bits}-ecb", f"{CAM}.{1 + 20 * i}")
    row(757 + i, f"CAMELLIA-{bits}-CFB", f"camellia-{bits}-cfb", f"{CAM}.{4 + 20 * i}")
    row(760 + i, f"CAMELLIA-{bits}-CFB1", f"camellia-{bits}-cfb1", None)
    row(763 + i, f"CAMELLIA-{bits}-CFB8", f"camellia-{bits}-cfb8", None)
    row(766 + i, f"CAMELLIA-{bits}-OFB", f"camellia-{bits}-ofb", f"{CAM}.{3 + 20 * i}")
row(769, "subjectDirectoryAttributes", "X509v3 Subject Directory Attributes", CE + ".9")
row(770, "issuingDistributionPoint", "X509v3 Issuing Distribution Point", CE + ".28")
row(771, "certificateIssuer", "X509v3 Certificate Issuer", CE + ".29")
row(773, "KISA", "kisa", "1.2.410.200004")
row(776, "SEED-ECB", "seed-ecb", "1.2.410.200004.1.3")
row(777, "SEED-CBC", "seed-cbc", "1.2.410.200004.1.4")
row(778, "SEED-OFB", "seed-ofb", "1.2.410.200004.1.6")
row(779, "SEED-CFB", "seed-cfb", "1.2.410.200004.1.5")
row(780, "HMAC-MD5", "hmac-md5", "1.3.6.1.5.5.8.1.1")
row(781, "HMAC-SHA1", "hmac-sha1", "1.3.6.1.5.5.8.1.2")
row(782, "id-PasswordBasedMAC", "password based MAC", "1.2.840.113533.7.66.13")
row(783, "id-DHBasedMac", "Diffie-Hellman based MAC", "1.2.840.113533.7.66.30")
row(784, "id-it-suppLangTags", None, PKIX + ".4.16")
row(785, "caRepository", "CA Repository", PKIX + ".48.5")
row(786, "id-smime-ct-compressedData", None, SMIME + ".1.9")
row(787, "id-ct-asciiTextWithCRLF", None, SMIME + ".1.27")
row(788, "id-aes128-wrap", None, NIST + ".1.5")
row(789, "id-aes192-wrap", None, NIST + ".1.25")
row(790, "id-aes256-wrap", None, NIST + ".1.45")
row(791, "ecdsa-with-Recommended", None, X962 + ".4.2")
row(792, "ecdsa-with-Specified", None, X962 + ".4.3")
rows(793, X962 + ".4.3", [("ecdsa-with-SHA224", 1), ("ecdsa-with-SHA256", 2),
                          ("ecdsa-with-SHA384", 3), ("ecdsa-with-SHA512", 4)])
row(797, "hmacWithMD5", None, RSA + ".2.6")
rows(798, RSA + ".2", [("hmacWithSHA224", 8), ("hmacWithSHA256", 9), ("hmacWithSHA384", 10),
                       ("hmacWithSHA512", 11)])
row(802, "dsa_with_SHA224", None, NIST + ".3.1")
row(803, "dsa_with_SHA256", None, NIST + ".3.2")
row(804, "whirlpool", None, "1.0.10118.3.0.55")
row(805, "cryptopro", None, GOST)
row(806, "cryptocom", None, CRYPTOCOM)
row(807, "id-GostR3411-94-with-GostR3410-2001", "GOST R 34.11-94 with GOST R 34.10-2001",
    GOST + ".3")
row(808, "id-GostR3411-94-with-GostR3410-94", "GOST R 34.11-94 with GOST R 34.10-94",
    GOST + ".4")
row(809, "md_gost94", "GOST R 34.11-94", GOST + ".9")
row(810, "id-HMACGostR3411-94", "HMAC GOST 34.11-94", GOST + ".10")
row(811, "gost2001", "GOST R 34.10-2001", GOST + ".19")
row(812, "gost94", "GOST R 34.10-94", GOST + ".20")
row(813, "gost89", "GOST 28147-89", GOST + ".21")
row(814, "gost89-cnt", None, None)
row(815, "gost-mac", "GOST 28147-89 MAC", GOST + ".22")
row(816, "prf-gostr3411-94", "GOST R 34.11-94 PRF", GOST + ".23")
row(817, "id-GostR3410-2001DH", "GOST R 34.10-2001 DH", GOST + ".98")
row(818, "id-GostR3410-94DH", "GOST R 34.10-94 DH", GOST + ".99")
row(819, "id-Gost28147-89-CryptoPro-KeyMeshing", None, GOST + ".14.1")
row(820, "id-Gost28147-89-None-KeyMeshing", None, GOST + ".14.0")
row(821, "id-GostR3411-94-TestParamSet", None, GOST + ".30.0")
row(822, "id-GostR3411-94-CryptoProParamSet", None, GOST + ".30.1")
rows(823, GOST + ".31", [(n, i) for i, n in enumerate([
    "id-Gost28147-89-TestParamSet", "id-Gost28147-89-CryptoPro-A-ParamSet",
    "id-Gost28147-89-CryptoPro-B-ParamSet", "id-Gost28147-89-CryptoPro-C-ParamSet",
    "id-Gost28147-89-CryptoPro-D-ParamSet", "id-Gost28147-89-CryptoPro-Oscar-1-1-ParamSet",
    "id-Gost28147-89-CryptoPro-Oscar-1-0-ParamSet",
    "id-Gost28147-89-CryptoPro-RIC-1-ParamSet"])])
rows(831, GOST + ".32", [("id-GostR3410-94-TestParamSet", 0),
                         ("id-GostR3410-94-CryptoPro-A-ParamSet", 2),
                         ("id-GostR3410-94-CryptoPro-B-ParamSet", 3),
                         ("id-GostR3410-94-CryptoPro-C-ParamSet", 4),
                         ("id-GostR3410-94-CryptoPro-D-ParamSet", 5)])
rows(836, GOST + ".33", [("id-GostR3410-94-CryptoPro-XchA-ParamSet", 1),
                         ("id-GostR3410-94-CryptoPro-XchB-ParamSet", 2),
                         ("id-GostR3410-94-CryptoPro-XchC-ParamSet", 3)])
rows(839, GOST + ".35", [("id-GostR3410-2001-TestParamSet", 0),
                         ("id-GostR3410-2001-CryptoPro-A-ParamSet", 1),
                         ("id-GostR3410-2001-CryptoPro-B-ParamSet", 2),
                         ("id-GostR3410-2001-CryptoPro-C-ParamSet", 3)])
rows(843, GOST + ".36", [("id-GostR3410-2001-CryptoPro-XchA-ParamSet", 0),
                         ("id-GostR3410-2001-CryptoPro-XchB-ParamSet", 1)])
rows(845, GOST + ".20", [("id-GostR3410-94-a", 1), ("id-GostR3410-94-aBis", 2),
                         ("id-GostR3410-94-b", 3), ("id-GostR3410-94-bBis", 4)])
row(849, "id-Gost28147-89-cc", "GOST 28147-89 Cryptocom ParamSet", CRYPTOCOM + ".1.6.1")
row(850, "gost94cc", "GOST 34.10-94 Cryptocom", CRYPTOCOM + ".1.5.3")
row(851, "gost2001cc", "GOST 34.10-2001 Cryptocom", CRYPTOCOM + ".1.5.4")
row(852, "id-GostR3411-94-with-GostR3410-94-cc",
    "GOST R 34.11-94 with GOST R 34.10-94 Cryptocom", CRYPTOCOM + ".1.3.3")
row(853, "id-GostR3411-94-with-GostR3410-2001-cc",
    "GOST R 34.11-94 with GOST R 34.10-2001 Cryptocom", CRYPTOCOM + ".1.3.4")
row(854, "id-GostR3410-2001-ParamSet-cc", "GOST R 3410-2001 Parameter Set Cryptocom",
    CRYPTOCOM + ".1.8.1")
row(855, "HMAC", "hmac", None)
row(856, "LocalKeySet", "Microsoft Local Key set", MS + ".17.2")
row(857, "freshestCRL", "X509v3 Freshest CRL", CE + ".46")
row(858, "id-on-permanentIdentifier", "Permanent Identifier", PKIX + ".8.3")
rows(859, X500, [
    ("searchGuide", 14), ("businessCategory", 15), ("postalAddress", 16),
    ("postOfficeBox", 18), ("physicalDeliveryOfficeName", 19), ("telephoneNumber", 20),
    ("telexNumber", 21), ("teletexTerminalIdentifier", 22), ("facsimileTelephoneNumber", 23),
    ("x121Address", 24), ("internationaliSDNNumber", 25), ("registeredAddress", 26),
    ("destinationIndicator", 27), ("preferredDeliveryMethod", 28),
    ("presentationAddress", 29), ("supportedApplicationContext", 30), ("member", 31),
    ("owner", 32), ("roleOccupant", 33), ("seeAlso", 34), ("userPassword", 35),
    ("userCertificate", 36), ("cACertificate", 37), ("authorityRevocationList", 38),
    ("certificateRevocationList", 39), ("crossCertificatePair", 40),
    ("enhancedSearchGuide", 47), ("protocolInformation", 48), ("distinguishedName", 49),
    ("uniqueMember", 50), ("houseIdentifier", 51), ("supportedAlgorithms", 52),
    ("deltaRevocationList", 53), ("dmdName", 54)])
row(893, "id-alg-PWRI-KEK", None, SMIME + ".3.9")
row(894, "CMAC", "cmac", None)
for i, (bits, base) in enumerate([(128, 6), (192, 26), (256, 46)]):
    row(895 + 3 * i, f"id-aes{bits}-GCM", f"aes-{bits}-gcm", f"{NIST}.1.{base}")
    row(896 + 3 * i, f"id-aes{bits}-CCM", f"aes-{bits}-ccm", f"{NIST}.1.{base + 1}")
    row(897 + 3 * i, f"id-aes{bits}-wrap-pad", f"id-aes{bits}-wrap-pad", f"{NIST}.1.{base + 2}")
row(904, "AES-128-CTR", "aes-128-ctr", None)
row(905, "AES-192-CTR", "aes-192-ctr", None)
row(906, "AES-256-CTR", "aes-256-ctr", None)
rows(907, "1.2.392.200011.61.1.1.3", [("id-camellia128-wrap", 2), ("id-camellia192-wrap", 3),
                                      ("id-camellia256-wrap", 4)])
row(910, "anyExtendedKeyUsage", "Any Extended Key Usage", CE + ".37.0")
row(911, "MGF1", "mgf1", PKCS1 + ".8")
row(912, "RSASSA-PSS", "rsassaPss", PKCS1 + ".10")
row(913, "AES-128-XTS", "aes-128-xts", "1.3.111.2.1619.0.1.1")
row(914, "AES-256-XTS", "aes-256-xts", "1.3.111.2.1619.0.1.2")
row(915, "RC4-HMAC-MD5", "rc4-hmac-md5", None)
row(916, "AES-128-CBC-HMAC-SHA1", "aes-128-cbc-hmac-sha1", None)
row(917, "AES-192-CBC-HMAC-SHA1", "aes-192-cbc-hmac-sha1", None)
row(918, "AES-256-CBC-HMAC-SHA1", "aes-256-cbc-hmac-sha1", None)
row(919, "RSAES-OAEP", "rsaesOaep", PKCS1 + ".7")
row(920, "dhpublicnumber", "X9.42 DH", "1.2.840.10046.2.1")
rows(921, "1.3.36.3.3.2.8.1.1", [(f"brainpoolP{b}{k}1", 2 * i + j + 1)
                                 for i, b in enumerate([160, 192, 224, 256, 320, 384, 512])
                                 for j, k in enumerate("rt")])
row(935, "PSPECIFIED", "pSpecified", PKCS1 + ".9")
row(936, "dhSinglePass-stdDH-sha1kdf-scheme", None, "1.3.133.16.840.63.0.2")
rows(937, "1.3.132.1.11", [(f"dhSinglePass-stdDH-sha{b}kdf-scheme", i)
                           for i, b in enumerate([224, 256, 384, 512])])
row(941, "dhSinglePass-cofactorDH-sha1kdf-scheme", None, "1.3.133.16.840.63.0.3")
rows(942, "1.3.132.1.14", [(f"dhSinglePass-cofactorDH-sha{b}kdf-scheme", i)
                           for i, b in enumerate([224, 256, 384, 512])])
row(946, "dh-std-kdf", None, None)
row(947, "dh-cofactor-kdf", None, None)
row(948, "X25519", None, "1.3.101.110")
row(949, "ED25519", None, "1.3.101.112")
row(950, "ChaCha20-Poly1305", "chacha20-poly1305", None)
for i, (sn, ln) in enumerate([("KxRSA", "kx-rsa"), ("KxECDHE", "kx-ecdhe"), ("KxPSK", "kx-psk"),
                              ("AuthRSA", "auth-rsa"), ("AuthECDSA", "auth-ecdsa"),
                              ("AuthPSK", "auth-psk"), ("KxANY", "kx-any"),
                              ("AuthANY", "auth-any")]):
    row(951 + i, sn, ln, None)
row(960, "ED448", None, "1.3.101.113")
row(961, "X448", None, "1.3.101.111")
row(962, "SHA512-256", "sha512-256", NIST + ".2.6")
row(963, "AES-128-CBC-HMAC-SHA256", "aes-128-cbc-hmac-sha256", None)
row(964, "AES-256-CBC-HMAC-SHA256", "aes-256-cbc-hmac-sha256", None)
rows(965, NIST + ".2", [("SHA3-224", 7), ("SHA3-256", 8), ("SHA3-384", 9), ("SHA3-512", 10)],
     same_ln=True)
row(969, "HKDF", "hkdf", None)
row(970, "KEM", "kem", NIST + ".4")
row(976, "ffdhe2048", None, None)
row(977, "ffdhe4096", None, None)
row(978, "SHA512-224", "sha512-224", NIST + ".2.5")
row(979, "SHAKE128", "shake128", NIST + ".2.11")
row(980, "SHAKE256", "shake256", NIST + ".2.12")
row(983, "ffdhe3072", None, None)
row(984, "ffdhe8192", None, None)
row(985, "MLKEM512IPD", None, None)
row(986, "MLKEM768IPD", None, None)
row(987, "MLKEM1024IPD", None, None)
rows(988, NIST + ".4", [("MLKEM512", 1), ("MLKEM768", 2), ("MLKEM1024", 3)])
row(991, "X25519MLKEM768", None, "1.3.9999.99.54")
row(992, "SecP256r1MLKEM768", None, None)
row(993, "PQDSA", None, NIST + ".3")
row(994, "MLDSA44", "ML-DSA-44", NIST + ".3.17")
row(995, "MLDSA65", "ML-DSA-65", NIST + ".3.18")
row(996, "MLDSA87", "ML-DSA-87", NIST + ".3.19")
row(997, "ED25519ph", None, None)
row(998, "SecP384r1MLKEM1024", None, None)
row(999, "ct_precert_scts", "CT Precertificate SCTs", "1.3.6.1.4.1.11129.2.4.2")
row(1000, "ChaCha20", "chacha20", None)

# The SHA-3 rows take lower-case long names like the other digests.
ROWS[:] = [(n, s, s.lower() if s.startswith("SHA3-") else l, o) for n, s, l, o in ROWS]
# Members of a group that the registering standards name only in lower case.
RENAME_LN = {358: "id-aca-role", 357: "id-aca-group"}
ROWS[:] = [(n, s, RENAME_LN.get(n, l), o) for n, s, l, o in ROWS]

# Constant names that callers already use and that differ from the derived ones.
CONSTANT_NAMES = {
    420: "aes_128_ofb128", 424: "aes_192_ofb128", 428: "aes_256_ofb128",
    895: "aes_128_gcm", 898: "aes_192_gcm", 901: "aes_256_gcm",
    896: "aes_128_ccm", 899: "aes_192_ccm", 902: "aes_256_ccm",
    415: "X9_62_prime256v1", 409: "X9_62_prime192v1", 408: "X9_62_id_ecPublicKey",
    114: "md5_sha1", 4: "md5", 64: "sha1", 3: "md2", 257: "md4", 117: "ripemd160",
}


def encode_oid(text):
    arcs = [int(a) for a in text.split(".")]
    assert len(arcs) >= 2 and arcs[0] <= 2 and (arcs[0] == 2 or arcs[1] < 40), text
    values = [arcs[0] * 40 + arcs[1]] + arcs[2:]
    out = []
    for v in values:
        chunk = [v & 0x7F]
        v >>= 7
        while v:
            chunk.append(0x80 | (v & 0x7F))
            v >>= 7
        out.extend(reversed(chunk))
    return bytes(out)


def c_name(nid, sn, ln):
    if nid in CONSTANT_NAMES:
        return CONSTANT_NAMES[nid]
    base = ln if re.fullmatch(r"[A-Za-z0-9_.\-]+", ln) else sn
    return re.sub(r"[^A-Za-z0-9_]", "_", base)


def c_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    by_nid = {n: (s, l, o) for n, s, l, o in ROWS}
    assert len(by_nid) == len(ROWS) == 982, len(ROWS)
    assert sum(1 for r in ROWS if r[3]) == 900
    sns = [r[1] for r in ROWS]
    lns = [r[2] for r in ROWS]
    assert len(set(sns)) == 982 and len(set(lns)) == 982
    names = {}
    for n, s, l, o in ROWS:
        c = c_name(n, s, l)
        assert c not in names, (c, n, names.get(c))
        names[c] = n

    data = bytearray()
    offsets = {}
    for n in sorted(by_nid):
        oid = by_nid[n][2]
        if oid:
            enc = encode_oid(oid)
            offsets[n] = (len(data), len(enc))
            data += enc

    lines = ["/* Generated by objects.py from its object list; do not edit. */", "",
             f"#define NUM_NID {1001}", "",
             "static const uint8_t kObjectData[] = {"]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in data[i:i + 16]) + ",")
    lines += ["};", "", "/* Indexed by NID - 1; unused slots are zero. */",
              "static const ASN1_OBJECT kObjects[NUM_NID - 1] = {"]
    for n in range(1, 1001):
        if n not in by_nid:
            lines.append("    {NULL, NULL, NID_undef, 0, NULL, 0},")
            continue
        s, l, o = by_nid[n]
        c = c_name(n, s, l)
        if o:
            off, ln_ = offsets[n]
            lines.append(f"    {{SN_{c}, LN_{c}, NID_{c}, {ln_}, &kObjectData[{off}], 0}},")
        else:
            lines.append(f"    {{SN_{c}, LN_{c}, NID_{c}, 0, NULL, 0}},")
    lines.append("};")
    with_oid = sorted((n for n in by_nid if by_nid[n][2]),
                      key=lambda n: (offsets[n][1], encode_oid(by_nid[n][2]), n))
    by_sn = sorted(by_nid, key=lambda n: by_nid[n][0].encode())
    by_ln = sorted(by_nid, key=lambda n: by_nid[n][1].encode())
    for name, seq in (("kNIDsInOIDOrder", with_oid), ("kNIDsInShortNameOrder", by_sn),
                      ("kNIDsInLongNameOrder", by_ln)):
        lines += ["", f"static const uint16_t {name}[] = {{"]
        for i in range(0, len(seq), 12):
            lines.append("    " + ", ".join(str(n) for n in seq[i:i + 12]) + ",")
        lines.append("};")
    with open(os.path.join(here, "obj_dat.h"), "w") as f:
        f.write("\n".join(lines) + "\n")

    hdr = ["#ifndef KRYPTAL_HEADER_NID_H", "#define KRYPTAL_HEADER_NID_H", "",
           "/* Numbers, names and OIDs of the built-in objects. Generated by",
           " * crypto/obj/objects.py; do not edit. */", "",
           "#define SN_undef \"UNDEF\"", "#define LN_undef \"undefined\"", "#define NID_undef 0",
           "#define OBJ_undef 0L", ""]
    for n in sorted(by_nid):
        s, l, o = by_nid[n]
        c = c_name(n, s, l)
        hdr.append(f"#define SN_{c} {c_string(s)}")
        hdr.append(f"#define LN_{c} {c_string(l)}")
        hdr.append(f"#define NID_{c} {n}")
        if o:
            hdr.append(f"#define OBJ_{c} " + ", ".join(f"{a}L" for a in o.split(".")))
        hdr.append("")
    hdr.append("#endif")
    with open(os.path.join(here, "..", "include", "openssl", "nid.h"), "w") as f:
        f.write("\n".join(hdr) + "\n")


if __name__ == "__main__":
    main()
