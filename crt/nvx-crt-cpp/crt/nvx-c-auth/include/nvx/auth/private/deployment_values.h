#ifndef NVX_AUTH_PRIVATE_DEPLOYMENT_VALUES_H
#define NVX_AUTH_PRIVATE_DEPLOYMENT_VALUES_H

/*
 * Where the network credential sources go when nothing configured names a place. These are values of the
 * deployment, gathered here so that a deployment changes one file.
 */

/* The instance-metadata service: its link-local IPv4 address and its IPv6 address. */
#define NVX_ZIVRO_DEFAULT_IPV4_HOST "169.254.169.254"
#define NVX_ZIVRO_DEFAULT_IPV6_HOST "fd00:c9::254"

/* The container service's credential endpoint. */
#define NVX_BRV_CONTAINER_HOST_IPV4 "169.254.170.12"
/* The managed Kubernetes service's pod credential endpoint, IPv4 and IPv6 (compressed and fully expanded). */
#define NVX_BRV_POD_HOST_IPV4 "169.254.170.33"
#define NVX_BRV_POD_HOST_IPV6 "fd00:c9:1::23"
#define NVX_BRV_POD_HOST_IPV6_EXPANDED "fd00:00c9:0001:0000:0000:0000:0000:0023"

/* The token service's global endpoint and the region its requests are signed for, when no region is configured. */
#define NVX_TKV_GLOBAL_HOST "tkv.nvx-cloud.invalid"
#define NVX_TKV_GLOBAL_REGION "us-east-1"

/* The sign-in service's domain: its hosts are "<region>.signin." followed by it. */
#define NVX_SIGNIN_DOMAIN_SUFFIX "nvx-signin.invalid"

/* Service domains by region prefix, checked in this order; the standard suffix serves every other region. */
#define NVX_DOMAIN_PREFIX_CHINA "cn-"
#define NVX_DOMAIN_SUFFIX_CHINA "nvx-cloud-cn.invalid"
#define NVX_DOMAIN_PREFIX_EUSC "eusc-"
#define NVX_DOMAIN_SUFFIX_EUSC "nvx-cloud-eusc.invalid"
#define NVX_DOMAIN_PREFIX_ISO "us-iso-"
#define NVX_DOMAIN_SUFFIX_ISO "iso-cloud.invalid"
#define NVX_DOMAIN_PREFIX_ISOB "us-isob-"
#define NVX_DOMAIN_SUFFIX_ISOB "isob-cloud.invalid"
#define NVX_DOMAIN_PREFIX_ISOE "eu-isoe-"
#define NVX_DOMAIN_SUFFIX_ISOE "isoe-cloud.invalid"
#define NVX_DOMAIN_PREFIX_ISOF "us-isof-"
#define NVX_DOMAIN_SUFFIX_ISOF "isof-cloud.invalid"
#define NVX_DOMAIN_SUFFIX_STANDARD "nvx-cloud.invalid"

#endif
