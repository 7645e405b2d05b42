// The least a chat session built on libcurl does for each message: posts
// COUNT chat requests to URL one after another on one kept connection
// (libcurl's blocking easy interface, no event loop), keeps each reply whole
// and writes it to standard output with one write. Replies are not read as
// JSON. A floor under vlk's chat, which does this and more.
//   posts URL COUNT

#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct Reply {
  char* data;
  size_t size;
  size_t capacity;
};

static size_t keep(char* data, size_t size, size_t count, void* user) {
  struct Reply* reply = user;
  size_t length = size * count;
  if (reply->size + length > reply->capacity) {
    size_t capacity = (reply->size + length) * 2;
    char* grown = realloc(reply->data, capacity);
    if (grown == NULL) return 0;
    reply->data = grown;
    reply->capacity = capacity;
  }
  memcpy(reply->data + reply->size, data, length);
  reply->size += length;
  return length;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const long count = strtol(argv[2], NULL, 10);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  CURL* curl = curl_easy_init();
  if (curl == NULL) return 1;
  struct curl_slist* headers = curl_slist_append(NULL, "content-type: application/json");
  struct Reply reply = {NULL, 0, 0};
  curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  char body[64];
  for (long i = 1; i <= count; ++i) {
    snprintf(body, sizeof body, "{\"message\":\"message %ld\",\"context\":null}", i);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    reply.size = 0;
    if (curl_easy_perform(curl) != CURLE_OK) return 1;
    if (write(STDOUT_FILENO, reply.data, reply.size) != (ssize_t)reply.size) return 1;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  free(reply.data);
  return 0;
}
