// A small S3-compatible store on 127.0.0.1 for the backup tests that checks every request's AWS Signature
// Version 4 on its own (node:crypto, the canonical forms as AWS documents them), unlike s3rver, which accepts any
// V4 signature. Path-style buckets; objects in memory.
//   node s3_server.mjs ACCESS_KEY_ID SECRET_ACCESS_KEY REGION   -> prints {"port":N} once listening
import { createHash, createHmac, timingSafeEqual } from "node:crypto";
import { createServer } from "node:http";

const [accessKeyId, secretAccessKey, region] = process.argv.slice(2);
const objects = new Map(); // "bucket/key" -> Buffer

const sha256 = (data) => createHash("sha256").update(data).digest("hex");
const hmac = (key, data) => createHmac("sha256", key).update(data).digest();
// RFC 3986 unreserved characters stay; everything else is %XX in upper case.
const awsEncode = (text, encodeSlash) =>
  Array.from(Buffer.from(text, "utf8"))
    .map((b) => {
      const c = String.fromCharCode(b);
      if (/[A-Za-z0-9\-._~]/.test(c) || (c === "/" && !encodeSlash)) return c;
      return "%" + b.toString(16).toUpperCase().padStart(2, "0");
    })
    .join("");
const decode = (text) => decodeURIComponent(text.replace(/\+/g, "%20"));

const xml = (status, code, message) => [
  status,
  "application/xml",
  `<?xml version="1.0" encoding="UTF-8"?><Error><Code>${code}</Code><Message>${message}</Message></Error>`,
];

function verify(req, rawPath, rawQuery, body) {
  const auth = req.headers.authorization;
  if (!auth) return xml(403, "AccessDenied", "no authorization");
  const m =
    /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/s3\/aws4_request, ?SignedHeaders=([a-z0-9;-]+), ?Signature=([0-9a-f]{64})$/.exec(
      auth,
    );
  if (!m)
    return xml(400, "AuthorizationHeaderMalformed", "malformed authorization");
  const [, keyId, date, scopeRegion, signedHeaders, signature] = m;
  if (keyId !== accessKeyId)
    return xml(403, "InvalidAccessKeyId", "unknown access key");
  if (scopeRegion !== region)
    return xml(400, "AuthorizationHeaderMalformed", "wrong region");
  const amzDate = req.headers["x-amz-date"] ?? "";
  if (!amzDate.startsWith(date))
    return xml(403, "SignatureDoesNotMatch", "date outside the scope");
  if (req.headers["x-amz-content-sha256"] !== sha256(body))
    return xml(400, "XAmzContentSHA256Mismatch", "payload hash differs");
  const names = signedHeaders.split(";");
  for (const required of ["host", "x-amz-content-sha256", "x-amz-date"])
    if (!names.includes(required))
      return xml(403, "AccessDenied", `${required} is not signed`);

  const canonicalUri = rawPath
    .split("/")
    .map((s) => awsEncode(decode(s), true))
    .join("/");
  const canonicalQuery = rawQuery
    .split("&")
    .filter((item) => item !== "")
    .map((item) => {
      const eq = item.indexOf("=");
      const [n, v] =
        eq < 0 ? [item, ""] : [item.slice(0, eq), item.slice(eq + 1)];
      return [awsEncode(decode(n), true), awsEncode(decode(v), true)];
    })
    .sort((a, b) =>
      a[0] < b[0]
        ? -1
        : a[0] > b[0]
          ? 1
          : a[1] < b[1]
            ? -1
            : a[1] > b[1]
              ? 1
              : 0,
    )
    .map(([n, v]) => `${n}=${v}`)
    .join("&");
  const headerLines = names
    .map(
      (n) =>
        `${n}:${String(req.headers[n] ?? "")
          .trim()
          .replace(/ +/g, " ")}\n`,
    )
    .join("");
  const canonical = [
    req.method,
    canonicalUri,
    canonicalQuery,
    headerLines,
    signedHeaders,
    sha256(body),
  ].join("\n");
  const scope = `${date}/${region}/s3/aws4_request`;
  const toSign = ["AWS4-HMAC-SHA256", amzDate, scope, sha256(canonical)].join(
    "\n",
  );
  let key = hmac("AWS4" + secretAccessKey, date);
  for (const part of [region, "s3", "aws4_request"]) key = hmac(key, part);
  const expected = Buffer.from(hmac(key, toSign).toString("hex"));
  if (!timingSafeEqual(expected, Buffer.from(signature)))
    return xml(403, "SignatureDoesNotMatch", "signature differs");
  return null;
}

function handle(req, rawPath, rawQuery, body) {
  const refusal = verify(req, rawPath, rawQuery, body);
  if (refusal) return refusal;
  const segments = rawPath.split("/").slice(1).map(decode);
  const bucket = segments[0];
  const key = segments.slice(1).join("/");
  const query = new URLSearchParams(rawQuery);
  if (req.method === "GET" && key === "" && query.get("list-type") === "2") {
    const prefix = query.get("prefix") ?? "";
    const keys = [...objects.keys()]
      .filter((k) => k.startsWith(`${bucket}/${prefix}`))
      .map((k) => k.slice(bucket.length + 1))
      .sort();
    const contents = keys.map(
      (k) =>
        `<Contents><Key>${k}</Key><Size>${objects.get(`${bucket}/${k}`).length}</Size></Contents>`,
    );
    return [
      200,
      "application/xml",
      `<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><Name>${bucket}</Name><Prefix>${prefix}</Prefix><KeyCount>${keys.length}</KeyCount>${contents.join("")}</ListBucketResult>`,
    ];
  }
  if (key === "") return xml(400, "InvalidRequest", "no object key");
  const id = `${bucket}/${key}`;
  if (req.method === "PUT") {
    objects.set(id, body);
    return [200, "text/plain", ""];
  }
  if (req.method === "GET")
    return objects.has(id)
      ? [200, "application/octet-stream", objects.get(id)]
      : xml(404, "NoSuchKey", "no such key");
  if (req.method === "DELETE") {
    objects.delete(id);
    return [204, "text/plain", ""];
  }
  return xml(405, "MethodNotAllowed", "method not allowed");
}

const server = createServer((req, res) => {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => {
    const q = req.url.indexOf("?");
    const rawPath = q < 0 ? req.url : req.url.slice(0, q);
    const rawQuery = q < 0 ? "" : req.url.slice(q + 1);
    const [status, type, body] = handle(
      req,
      rawPath,
      rawQuery,
      Buffer.concat(chunks),
    );
    res.writeHead(status, { "Content-Type": type, "X-Seen-Target": req.url });
    res.end(body);
  });
});
server.listen(0, "127.0.0.1", () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + "\n");
});
// The test closes our standard input when it is done; a lost parent must not leave the server behind.
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
