// Hostile replies, sent only when a test asks for them: what a broken or
// hijacked host could answer, for the client's reply ceiling and deadlines.
// A rule takes the place of the named method's answer on its next calls;
// every other call keeps the library's own answer.
//
//	action=hostile method=M kind=stream [count=N] [status=S] [announce=L]
//	               [head=XML] [unit=XML] [size=N] [tail=XML]
//	        a SOAP envelope whose Body holds head, then unit repeated until
//	        size bytes of whole units are written (or the client goes), then
//	        tail; with announce, the header says Content-Length: L whatever
//	        is written ("exact": the length of the whole body), else the
//	        body is chunked
//	action=hostile method=M kind=trickle [count=N] [interval=MS]
//	        the library's own answer, one byte every interval milliseconds
//
// GET /control/hostile answers the bytes of units the last stream wrote,
// so that a test sees where the client stopped reading.
package main

import (
	"bytes"
	"io"
	"io/ioutil"
	"net/http"
	"net/url"
	"strconv"
	"sync/atomic"
	"time"
)

type hostileRule struct {
	kind     string
	status   int
	announce string
	head     string
	unit     string
	size     int64
	tail     string
	interval time.Duration
	count    int
}

// The units the last stream wrote.
var hostileWritten int64

func newHostileRule(form url.Values, count int) *hostileRule {
	h := &hostileRule{kind: form.Get("kind"), announce: form.Get("announce"),
		head: form.Get("head"), unit: form.Get("unit"), tail: form.Get("tail"), count: count,
		status: http.StatusOK, interval: 500 * time.Millisecond}
	if s, err := strconv.Atoi(form.Get("status")); err == nil {
		h.status = s
	}
	if n, err := strconv.ParseInt(form.Get("size"), 10, 64); err == nil {
		h.size = n
	}
	if h.unit != "" {
		// Whole units only.
		h.size -= h.size % int64(len(h.unit))
	}
	if ms, err := strconv.Atoi(form.Get("interval")); err == nil {
		h.interval = time.Duration(ms) * time.Millisecond
	}
	return h
}

func (h *hostileRule) calls() *int { return &h.count }

func (c *control) takeHostile(method string) *hostileRule {
	return takeRule(c.hostile, method)
}

func (c *control) serveHostile(w http.ResponseWriter, r *http.Request, body []byte, h *hostileRule) {
	if h.kind == "trickle" {
		rec := &captureWriter{header: http.Header{}}
		r.Body = ioutil.NopCloser(bytes.NewReader(body))
		c.inner.ServeHTTP(rec, r)
		for k, v := range rec.header {
			w.Header()[k] = v
		}
		w.Header().Set("Content-Length", strconv.Itoa(rec.body.Len()))
		if rec.status != 0 {
			w.WriteHeader(rec.status)
		}
		flusher, _ := w.(http.Flusher)
		for _, b := range rec.body.Bytes() {
			if _, err := w.Write([]byte{b}); err != nil {
				return
			}
			if flusher != nil {
				flusher.Flush()
			}
			time.Sleep(h.interval)
		}
		return
	}
	whole := envelope(h.head + "\x00" + h.tail)
	cut := bytes.IndexByte([]byte(whole), 0)
	w.Header().Set("Content-Type", "text/xml; charset=utf-8")
	if h.announce == "exact" {
		w.Header().Set("Content-Length", strconv.FormatInt(int64(len(whole)-1)+h.size, 10))
	} else if h.announce != "" {
		w.Header().Set("Content-Length", h.announce)
	}
	w.WriteHeader(h.status)
	atomic.StoreInt64(&hostileWritten, 0)
	if _, err := io.WriteString(w, whole[:cut]); err != nil {
		return
	}
	if h.unit != "" && h.size > 0 {
		// Units in blocks of about 64 KiB.
		block := bytes.Repeat([]byte(h.unit), 65536/len(h.unit)+1)
		for written := int64(0); written < h.size; {
			part := block
			if rest := h.size - written; rest < int64(len(part)) {
				part = part[:rest]
			}
			n, err := w.Write(part)
			written += int64(n)
			atomic.StoreInt64(&hostileWritten, written)
			if err != nil {
				return
			}
		}
	}
	_, _ = io.WriteString(w, whole[cut+1:])
}

func serveHostileRecord(w http.ResponseWriter) {
	_, _ = io.WriteString(w, strconv.FormatInt(atomic.LoadInt64(&hostileWritten), 10))
}
