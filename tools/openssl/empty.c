/* A shared object without code: the stand-in of a Windows library that the
   program never loads. */
typedef int wi_openssl_empty_unit;
